// The constellation page: a sample of the differentially demodulated D-QPSK points around the four
// ideal points, with MER, SNR and CNR as large numbers beside it.
#pragma once

#include <QWidget>
#include <map>
#include <string>

#include "ombrix/dsp/receiver/snapshot.h"
#include "ombrix/ui/pages/page_host.h"
#include "ombrix/ui/pages/page_kit.h"

class QCPGraph;
class QCustomPlot;
class QLabel;

namespace ombrix::ui {

class ConstellationPage : public QWidget {
    Q_OBJECT
public:
    static constexpr double VIEW = 2.2;  // both axes show -VIEW .. VIEW

    explicit ConstellationPage(PageHost& host, QWidget* parent = nullptr);

    void show_snapshot(const dsp::Snapshot& s);

    QCustomPlot* p;
    QCPGraph* sc;
    std::map<std::string, ValueLabel*> big;  // "mer", "snr", "cnr"

private:
    void keep_square();
};

}  // namespace ombrix::ui
