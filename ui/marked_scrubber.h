// The player's scrubber with the take's In and Out marks drawn on it: the frames a download
// saves as a band along the groove, each set mark as a tick across it.
#pragma once

#include <QSlider>
#include <optional>

class MarkedScrubber : public QSlider {
    Q_OBJECT
  public:
    explicit MarkedScrubber(QWidget* parent = nullptr);

    // Absent marks are not drawn; the band runs from the In (or the start) to the Out (or
    // the end) while either is set.
    void setMarks(std::optional<qint64> in, std::optional<qint64> out);
    std::optional<qint64> markIn() const { return in_; }
    std::optional<qint64> markOut() const { return out_; }
    // The colour of the band and the ticks.
    static QColor markColour();
    // The x coordinate of FRAME's centre on the groove, in the scrubber's coordinates.
    int positionOf(qint64 frame) const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::optional<qint64> in_, out_;
};
