// The choices of the Export dialog for one saved take: format, frames, step, playback
// rate, half size and folder, with what they add up to and why an export cannot start
// yet. The rules live here; the dialog only shows them. The last format, step, rate and
// folder are remembered for the next export.
#pragma once

#include "cine_clip.h"
#include "export_request.h"

#include <QObject>
#include <optional>

class QSettings;

class ExportSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(int format READ formatIndex WRITE setFormatIndex NOTIFY changed)
    Q_PROPERTY(qint64 firstFrame READ firstFrame WRITE setFirstFrame NOTIFY changed)
    Q_PROPERTY(qint64 lastFrame READ lastFrame WRITE setLastFrame NOTIFY changed)
    Q_PROPERTY(int step READ step WRITE setStep NOTIFY changed)
    Q_PROPERTY(double rate READ rate WRITE setRate NOTIFY changed)
    Q_PROPERTY(bool half READ half WRITE setHalf NOTIFY changed)
    Q_PROPERTY(QString folder READ folder WRITE setFolder NOTIFY changed)
    Q_PROPERTY(QString purpose READ purpose NOTIFY changed)
    Q_PROPERTY(bool rateApplies READ rateApplies NOTIFY changed)
    Q_PROPERTY(bool halfApplies READ halfApplies NOTIFY changed)
    Q_PROPERTY(bool hasMarks READ hasMarks CONSTANT)
    Q_PROPERTY(qint64 frameCount READ frameCount NOTIFY changed)
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
    Q_PROPERTY(QString problem READ problem NOTIFY changed)
    Q_PROPERTY(bool canExport READ canExport NOTIFY changed)

  public:
    using Frames = std::pair<qint64, qint64>;  // first and last, both included

    // CLIP (with its In and Out marks, if any) was saved as CINEFILE, which holds FILEFRAMES
    // (the take's, or those of the range it was saved with). The frames start at the marks
    // where they lie inside the file, else they are the file's. STORE keeps the remembered
    // choices (may be null: nothing remembered).
    ExportSettings(const CineClip& clip, const QString& cineFile, Frames fileFrames,
                   QSettings* store, QObject* parent = nullptr);

    // The frames the saved file at PATH holds, from its headers; none when they cannot be
    // read (the export then says why).
    static std::optional<Frames> framesInFile(const QString& path);

    const CineClip& clip() const { return clip_; }
    Frames fileFrames() const { return fileFrames_; }
    QString cineFile() const { return request_.cineFile; }

    ExportFormat format() const { return request_.format; }
    void setFormat(ExportFormat format);
    int formatIndex() const;  // place in kExportFormats
    void setFormatIndex(int index);
    qint64 firstFrame() const { return request_.firstFrame; }
    void setFirstFrame(qint64 frame);
    qint64 lastFrame() const { return request_.lastFrame; }
    void setLastFrame(qint64 frame);
    int step() const { return request_.step; }
    void setStep(int step);
    double rate() const { return request_.rate; }
    void setRate(double fps);
    bool half() const { return request_.half; }
    void setHalf(bool on);
    QString folder() const { return request_.folder; }
    void setFolder(const QString& folder);

    bool rateApplies() const { return reelbay::export_format_is_video(request_.format); }
    // What the format is for ("raw sensor values for raw developers and analysis").
    QString purpose() const {
        return QString::fromStdString(reelbay::export_format_purpose(request_.format));
    }
    bool halfApplies() const { return exportFormatHasHalfSize(request_.format); }
    bool hasMarks() const { return marks_.has_value(); }
    qint64 frameCount() const { return request_.frameCount(); }
    // "201 frames, 8.04 s at 25 fps" / "201 frames"; empty while there is a problem.
    QString summary() const;
    // Why the export cannot start ("Choose a folder to export into"); empty when it can.
    QString problem() const;
    bool canExport() const { return problem().isEmpty(); }

    // The saved file's frames, and the marks' frames when there are marks.
    Q_INVOKABLE void useWholeTake();
    Q_INVOKABLE void useMarks();

    // What to run: the choices as they stand, half size only where it applies. Remembers
    // the format, step, rate, half size and folder for the next export.
    ExportRequest accept();

    static constexpr double kMaxRate = 1000;

  signals:
    void changed();

  private:
    void setRange(qint64 first, qint64 last);
    template <typename T>
    void set(T& field, const T& value);

    CineClip clip_;
    Frames fileFrames_;
    std::optional<Frames> marks_;
    QSettings* store_;
    ExportRequest request_;
};
