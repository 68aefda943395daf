// Placeholders for the capacity-unit map and the slideshow box until the shared widgets provide
// them: they keep what they are given so the pages can be built and tested.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QLabel>
#include <QString>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "ombrix/dsp/snapshot.h"

namespace ombrix::ui {

class CuMapStandIn : public QLabel {
public:
    CuMapStandIn() { setMinimumHeight(40); }
    void set_data(const std::vector<dsp::SubchannelRow>& subchannels, const std::map<int, QString>& names) {
        subchannels_ = subchannels;
        names_ = names;
        setText(QString("%1 sub-channels").arg(subchannels.size()));
    }
    const std::map<int, QString>& names() const { return names_; }
    const std::vector<dsp::SubchannelRow>& subchannels() const { return subchannels_; }

private:
    std::vector<dsp::SubchannelRow> subchannels_;
    std::map<int, QString> names_;
};

class ImageBoxStandIn : public QLabel {
public:
    using Key = std::pair<int, double>;
    ImageBoxStandIn() : QLabel("No slideshow") { setMinimumSize(320, 240); }
    void set_image(const QByteArray& bytes, std::optional<Key> key = std::nullopt) {
        if (key && key == key_) return;
        key_ = key;
        const QImage img = QImage::fromData(bytes);
        if (img.isNull()) {
            setPixmap({});
            setText("No slideshow");
        } else {
            setPixmap(QPixmap::fromImage(img));
        }
    }
    void clear(const QString& text = "No slideshow") {
        key_.reset();
        setPixmap({});
        setText(text);
    }

private:
    std::optional<Key> key_;
};

}  // namespace ombrix::ui
