#include "hxcommon/qt/theme.h"

#include <qcustomplot.h>

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>
#include <algorithm>
#include <optional>

namespace hx::theme {
namespace {

constexpr const char* STYLE_SHEET = R"(QMainWindow, QDialog { background: #0a1628; }
QGroupBox { background: #0f2038; border: 1px solid #22426b; border-radius: 6px; margin-top: 0px; padding-top: 28px; }
QGroupBox::title { subcontrol-origin: padding; subcontrol-position: top left; left: 0px; top: 0px; padding: 5px 14px 5px 12px; color: #ffffff; background: #142c50; border-top-left-radius: 6px; border-bottom-right-radius: 6px; }
QTabWidget::pane { border: none; }
QPushButton { background: #163056; color: #e6edf6; border: 1px solid #2a4a75; border-radius: 5px; padding: 5px 12px; }
QPushButton:hover { background: #1d3d6b; }
QPushButton:checked { background: #1f6fe0; border-color: #4e93ff; color: #ffffff; }
QPushButton:disabled { color: #5d7393; border-color: #1f3a5f; }
QPushButton#nav { background: #13294a; border: 1px solid #22426b; border-radius: 6px; font-size: 14px; padding: 12px 8px; }
QPushButton#nav:hover { background: #1a3660; }
QPushButton#nav:checked { background: #1f6fe0; border-color: #4e93ff; color: #ffffff; }
QComboBox, QLineEdit, QSpinBox, QDoubleSpinBox { background: #0b1a30; border: 1px solid #22426b; border-radius: 4px; padding: 3px 6px; color: #e6edf6; }
QComboBox:focus, QLineEdit:focus, QSpinBox:focus, QDoubleSpinBox:focus { border-color: #4e93ff; }
QComboBox QAbstractItemView { background: #0f2038; border: 1px solid #22426b; selection-background-color: #1f6fe0; }
QTableWidget, QTableView, QPlainTextEdit, QTextEdit, QListWidget { background: #0b1a30; border: 1px solid #22426b; border-radius: 4px; gridline-color: #1a3252; }
QHeaderView::section { background: #142c50; color: #ffffff; border: none; padding: 4px 6px; }
QStatusBar { background: #0b1a30; color: #b4c3d8; border-top: 1px solid #1f3a5f; }
QStatusBar QLabel { color: #b4c3d8; }
QProgressBar { background: #0b1a30; border: 1px solid #22426b; border-radius: 4px; text-align: center; }
QProgressBar::chunk { background: #1f6fe0; border-radius: 3px; }
QScrollBar:vertical { background: #0b1a30; width: 10px; margin: 0; }
QScrollBar::handle:vertical { background: #2a4a75; border-radius: 4px; min-height: 24px; }
QScrollBar:horizontal { background: #0b1a30; height: 10px; margin: 0; }
QScrollBar::handle:horizontal { background: #2a4a75; border-radius: 4px; min-width: 24px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }
QToolTip { background: #163056; color: #e6edf6; border: 1px solid #2a4a75; }
QCheckBox, QRadioButton { color: #e6edf6; spacing: 6px; }
QCheckBox::indicator, QRadioButton::indicator { width: 14px; height: 14px; background: #0b1a30; border: 1px solid #4a6a95; }
QCheckBox::indicator { border-radius: 3px; }
QRadioButton::indicator { border-radius: 8px; }
QCheckBox::indicator:checked, QRadioButton::indicator:checked { background: #1f6fe0; border: 3px solid #0b1a30; outline: none; }
QCheckBox::indicator:hover, QRadioButton::indicator:hover { border-color: #8fc0ff; }
QLabel#mono { font-family: Consolas, monospace; }
QLabel#key { color: #8fa3bf; }
QFrame#header { background: #0e1f3a; border: 1px solid #22426b; border-radius: 8px; }
QFrame#header QLabel { border: none; background: transparent; }
QLineEdit#freqedit { font-family: Consolas, monospace; font-size: 46px; font-weight: bold; color: #ffffff; background: #1652c0; border: 2px solid #2f7bf0; border-radius: 6px; padding: 0 8px; }
QLineEdit#freqedit:focus { border: 2px solid #8fc0ff; }
QLineEdit#freqedit[error="true"] { border: 2px solid #ef4444; }
QLabel#mhz { font-size: 20px; color: #b4c3d8; }
QLabel#ps { font-size: 34px; font-weight: bold; color: #ffd400; font-family: Consolas, monospace; }
QLabel#level { font-family: Consolas, monospace; font-size: 34px; font-weight: bold; color: #3ee06d; }
QLabel#levelsub { color: #8fa3bf; font-size: 11px; }
QToolButton#gear { font-size: 24px; padding: 2px 8px; border: none; color: #b4c3d8; }
QToolButton#gear:hover { color: #ffffff; }
QPushButton#play { font-size: 18px; font-weight: bold; color: #ffffff; background: #1f6f3d; border: 1px solid #3ec46d; border-radius: 8px; }
QPushButton#play:checked { background: #6b1f1f; border: 1px solid #ef4444; }
QFrame#card { background: #0f2038; border: 1px solid #1f3a5f; border-radius: 8px; }
QFrame#card QLabel { border: none; background: transparent; }
QLabel#cardtitle { color: #8fa3bf; font-size: 12px; letter-spacing: 1px; }
QLabel#cardsub { color: #b4c3d8; font-size: 14px; }
QLabel#bigps { font-family: Consolas, monospace; font-size: 64px; font-weight: bold; color: #ffd400; }
QLabel#bigrt { font-family: Consolas, monospace; font-size: 22px; color: #ffffff; }
QLabel#rtplus { font-size: 18px; color: #e6edf6; }
)";

QPalette dark_palette() {
    const std::pair<QPalette::ColorRole, const char*> roles[] = {
        {QPalette::Window, "#0a1628"},
        {QPalette::WindowText, "#e6edf6"},
        {QPalette::Base, "#0f2038"},
        {QPalette::AlternateBase, "#12284a"},
        {QPalette::Text, "#e6edf6"},
        {QPalette::Button, "#163056"},
        {QPalette::ButtonText, "#e6edf6"},
        {QPalette::Highlight, "#2f6fd6"},
        {QPalette::HighlightedText, "#ffffff"},
        {QPalette::ToolTipBase, "#163056"},
        {QPalette::ToolTipText, "#e6edf6"},
        {QPalette::PlaceholderText, "#8fa3bf"},
    };
    QPalette palette;
    for (const auto& [role, colour] : roles) palette.setColor(QPalette::All, role, QColor(colour));
    return palette;
}

void style_axis(QCPAxis* axis, const QString& label, const QColor& foreground) {
    const QPen pen(foreground);
    axis->setBasePen(pen);
    axis->setTickPen(pen);
    axis->setSubTickPen(pen);
    axis->setTickLabelColor(foreground);
    axis->setLabelColor(foreground);
    if (!label.isEmpty()) axis->setLabel(label);
    QColor grid = foreground;
    grid.setAlphaF(0.18f);
    axis->grid()->setPen(QPen(grid, 0, Qt::SolidLine));
    axis->grid()->setZeroLinePen(QPen(grid, 0, Qt::SolidLine));
    axis->grid()->setVisible(true);
}

}  // namespace

const PlotDefaults& plot_defaults() {
    static const PlotDefaults defaults;
    return defaults;
}

const QString& style_sheet() {
    static const QString text = QString::fromUtf8(STYLE_SHEET);
    return text;
}

void apply_dark(QApplication& app) {
    app.setStyle(QStyleFactory::create("Fusion"));
    app.setPalette(dark_palette());
    app.setStyleSheet(style_sheet());
}

std::pair<double, double> padded_range(double lo, double hi, double min_span) {
    const double margin = 0.05 * (hi - lo);
    lo -= margin;
    hi += margin;
    if (hi - lo < min_span) {
        const double middle = lo + (hi - lo) / 2;
        lo = middle - min_span / 2;
        hi = middle + min_span / 2;
    }
    return {lo, hi};
}

void autoscale_values(QCPAxis* axis, double min_span) {
    std::optional<QCPRange> data;
    for (QCPAbstractPlottable* plottable : axis->plottables()) {
        if (!plottable->visible() || plottable->valueAxis() != axis) continue;
        bool found = false;
        const QCPRange range = plottable->getValueRange(found);
        if (found)
            data = data ? QCPRange(std::min(data->lower, range.lower), std::max(data->upper, range.upper))
                        : range;
    }
    if (!data) return;
    const auto [lower, upper] = padded_range(data->lower, data->upper, min_span);
    axis->setRange(lower, upper);
}

QCustomPlot* plot(const QString& title, const QString& xlabel, const QString& ylabel) {
    const PlotDefaults& defaults = plot_defaults();
    auto* p = new QCustomPlot;
    p->setBackground(QBrush(defaults.background));
    if (!defaults.antialiasing) p->setNotAntialiasedElements(QCP::aeAll);
    style_axis(p->xAxis, xlabel, defaults.foreground);
    style_axis(p->yAxis, ylabel, defaults.foreground);
    if (!title.isEmpty()) {
        QFont font = p->font();
        font.setPointSizeF(9);
        auto* heading = new QCPTextElement(p, title, font);
        heading->setTextColor(defaults.foreground);
        p->plotLayout()->insertRow(0);
        p->plotLayout()->addElement(0, 0, heading);
    }
    p->setInteractions(QCP::Interactions());
    p->setContextMenuPolicy(Qt::NoContextMenu);
    return p;
}

}  // namespace hx::theme
