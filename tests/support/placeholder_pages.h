// Stand-in pages for the window's tests. Each follows the window as the finished page does
// (snapshot display, FIG clear, history add and clear, the feeds, through the same page signals)
// and the Audio page has its listen button and volume slider; each counts the calls and shows a
// line of what it last received, so that the road from the receiver to each page is tested apart
// from what the page draws.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QWidget>
#include <map>
#include <utility>

#include "ombrix/dsp/receiver/snapshot.h"
#include "ombrix/ui/deps.h"
#include "ombrix/ui/pages/page_host.h"

namespace ombrix::test {

class PlaceholderPage : public QWidget {
public:
    explicit PlaceholderPage(const QString& title, QWidget* parent = nullptr);
    virtual void show_snapshot(const dsp::Snapshot& s);
    int shown() const { return shown_; }
    QString line() const { return line_->text(); }

protected:
    QLabel* line_;
    int shown_ = 0;
};

// Keeps one row per FIG type and extension, as the FIG page does: rows are added or updated from
// each snapshot's statistics and only `clear` removes them.
class FigPlaceholder : public PlaceholderPage {
public:
    explicit FigPlaceholder(QWidget* parent = nullptr);
    void show_snapshot(const dsp::Snapshot& s) override;
    void clear();
    const std::map<std::pair<int, int>, long>& rows() const { return rows_; }
    int clears() const { return clears_; }

private:
    std::map<std::pair<int, int>, long> rows_;
    int clears_ = 0;
};

class HistoryPlaceholder : public PlaceholderPage {
public:
    explicit HistoryPlaceholder(QWidget* parent = nullptr);
    void add(const dsp::Snapshot& s);
    void clear();
    int samples() const { return samples_; }
    int clears() const { return clears_; }

private:
    int samples_ = 0;
    int clears_ = 0;
};

// The report and band-scan pages follow every snapshot through a feed, never through a redraw.
class FeedPlaceholder : public PlaceholderPage {
public:
    explicit FeedPlaceholder(const QString& title, QWidget* parent = nullptr);
    void feed(const dsp::Snapshot& s);
    int fed() const { return fed_; }

private:
    int fed_ = 0;
};

class ServicePlaceholder : public PlaceholderPage {
public:
    explicit ServicePlaceholder(QWidget* parent = nullptr);
    void clear_slide();
    QString slide_text() const { return slide_->text(); }
    int slide_clears() const { return slide_clears_; }

private:
    QLabel* slide_;
    int slide_clears_ = 0;
};

// The listen button and the volume slider, bound to the host's listening state as the Audio page
// binds them.
class AudioPlaceholder : public PlaceholderPage {
public:
    AudioPlaceholder(ui::PageHost& host, QWidget* parent = nullptr);
    QPushButton* btn_play;
    QSlider* sl;
};

// The eleven pages in navigation order, connected to the host's page signals.
ui::PageSet placeholder_pages(ui::PageHost& host);

}  // namespace ombrix::test
