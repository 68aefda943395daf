#include "support/placeholder_pages.h"

#include <QVBoxLayout>

#include "ombrix/ui/listening.h"

namespace ombrix::test {

using ui::Page;
using ui::PageHost;
using ui::PageSet;

PlaceholderPage::PlaceholderPage(const QString& title, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    auto* caption = new QLabel(title, this);
    caption->setStyleSheet("font-size: 22px; font-weight: bold; color: #b4c3d8;");
    caption->setAlignment(Qt::AlignCenter);
    line_ = new QLabel("—", this);
    line_->setObjectName("key");
    line_->setTextFormat(Qt::PlainText);  // carries the ensemble label off the air
    line_->setAlignment(Qt::AlignCenter);
    layout->addStretch(1);
    layout->addWidget(caption);
    layout->addWidget(line_);
    layout->addStretch(1);
}

void PlaceholderPage::show_snapshot(const dsp::Snapshot& s) {
    ++shown_;
    const QString label = s.ensemble.label.empty() ? QString("—") : QString::fromStdString(s.ensemble.label);
    line_->setText(QString("%1  ·  %2 frames  ·  %3 services")
                       .arg(label)
                       .arg(s.frames)
                       .arg(static_cast<qulonglong>(s.services.size())));
}

FigPlaceholder::FigPlaceholder(QWidget* parent) : PlaceholderPage("FIG tables", parent) {}

void FigPlaceholder::show_snapshot(const dsp::Snapshot& s) {
    ++shown_;
    for (const auto& row : *s.ensemble.figs) rows_[{row.type, row.ext}] = row.count;
    line_->setText(QString("%1 FIG types").arg(static_cast<qulonglong>(rows_.size())));
}

void FigPlaceholder::clear() {
    ++clears_;
    rows_.clear();
    line_->setText("—");
}

HistoryPlaceholder::HistoryPlaceholder(QWidget* parent) : PlaceholderPage("History", parent) {}

void HistoryPlaceholder::add(const dsp::Snapshot&) {
    ++samples_;
    line_->setText(QString("%1 samples").arg(samples_));
}

void HistoryPlaceholder::clear() {
    ++clears_;
    samples_ = 0;
    line_->setText("—");
}

FeedPlaceholder::FeedPlaceholder(const QString& title, QWidget* parent) : PlaceholderPage(title, parent) {}

void FeedPlaceholder::feed(const dsp::Snapshot&) { ++fed_; }

ServicePlaceholder::ServicePlaceholder(QWidget* parent) : PlaceholderPage("Service", parent) {
    slide_ = new QLabel("No slideshow", this);
    slide_->setTextFormat(Qt::PlainText);
    slide_->setAlignment(Qt::AlignCenter);
    slide_->setMinimumSize(320, 240);
    slide_->setStyleSheet("background: #0b1a30; border: 1px solid #22426b; color: #8fa3bf;");
    static_cast<QVBoxLayout*>(layout())->insertWidget(3, slide_, 0, Qt::AlignHCenter);
}

void ServicePlaceholder::clear_slide() {
    ++slide_clears_;
    if (slide_->text() != "No slideshow") slide_->setText("No slideshow");
}

AudioPlaceholder::AudioPlaceholder(PageHost& host, QWidget* parent) : PlaceholderPage("Audio", parent) {
    btn_play = new QPushButton("▶  Listen", this);
    btn_play->setCheckable(true);
    sl = new QSlider(Qt::Horizontal, this);
    sl->setRange(0, 100);
    sl->setMaximumWidth(320);
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    layout->insertWidget(3, btn_play, 0, Qt::AlignHCenter);
    layout->insertWidget(4, sl, 0, Qt::AlignHCenter);
    host.listening().bind_button(btn_play);
    host.listening().bind_slider(sl);
}

PageSet placeholder_pages(PageHost& host) {
    PageSet set;
    auto page = [&set](PlaceholderPage* p, const QString& title, bool shows = true) {
        Page entry{title, p, {}, {}, {}};
        if (shows) entry.show_snapshot = [p](const dsp::Snapshot& s) { p->show_snapshot(s); };
        set.pages.push_back(std::move(entry));
    };
    for (const char* title : {"Overview", "Spectrum", "Constellation", "Channel / SFN / TII", "Ensemble"})
        page(new PlaceholderPage(title), title);
    auto* service = new ServicePlaceholder;
    page(service, "Service");
    auto* audio = new AudioPlaceholder(host);
    page(audio, "Audio");
    auto* fig = new FigPlaceholder;
    page(fig, "FIG tables");
    auto* history = new HistoryPlaceholder;
    page(history, "History");
    auto* report = new FeedPlaceholder("Report");
    page(report, "Report", false);
    auto* scan = new FeedPlaceholder("Band scan");
    page(scan, "Band scan", false);

    ui::PageSignals& events = host.page_events();
    QObject::connect(&events, &ui::PageSignals::tuned, fig, &FigPlaceholder::clear);
    QObject::connect(&events, &ui::PageSignals::tuned, service, &ServicePlaceholder::clear_slide);
    QObject::connect(&events, &ui::PageSignals::tuned, history, [history](bool by_scan) {
        if (!by_scan) history->clear();
    });
    QObject::connect(&events, &ui::PageSignals::serviceSelected, service, &ServicePlaceholder::clear_slide);
    QObject::connect(&events, &ui::PageSignals::sampleReady, history, &HistoryPlaceholder::add);
    QObject::connect(&events, &ui::PageSignals::snapshotReady, report, &FeedPlaceholder::feed);
    QObject::connect(&events, &ui::PageSignals::snapshotReady, scan, &FeedPlaceholder::feed);
    return set;
}

}  // namespace ombrix::test
