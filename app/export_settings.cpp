/*
 * Holds the Export dialog's choices as an ExportRequest, seeded from the take, its marks and the
 * values remembered in the QSettings store. Every setter goes through one helper that emits the
 * single changed signal only on a real change, so the derived properties (problem, summary, frame
 * count) are re-read together. problem() is the one gate: canExport and summary depend on it.
 * accept() hands out the request and writes the remembered choices back.
 */
#include "export_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <cmath>
#include <iterator>

namespace {
// The format is stored as its index in kExportFormats, so reordering that array changes what a
// stored value means.
const QString kFormatKey = QStringLiteral("export/format");
const QString kStepKey = QStringLiteral("export/step");
const QString kRateKey = QStringLiteral("export/rate");
const QString kHalfKey = QStringLiteral("export/half");
const QString kFolderKey = QStringLiteral("export/folder");
}  // namespace

ExportSettings::ExportSettings(const CineClip& clip, const QString& cineFile, Frames fileFrames,
                               QSettings* store, QObject* parent)
    : QObject(parent), clip_(clip), fileFrames_(fileFrames), store_(store) {
    request_.cineFile = cineFile;
    request_.takeName = QFileInfo(cineFile).completeBaseName();
    // A path without a base name falls back to the clip's own name.
    if (request_.takeName.isEmpty()) request_.takeName = clip.name;
    request_.firstFrame = fileFrames.first;
    request_.lastFrame = fileFrames.second;
    // Marks only count when they lie inside the saved file.
    if (clip.hasRange() && clip.savedFirst() <= clip.savedLast() &&
        clip.savedFirst() >= fileFrames.first && clip.savedLast() <= fileFrames.second)
        marks_ = Frames(clip.savedFirst(), clip.savedLast());
    // Marks win over the file's frames; without them the whole file is the range.
    if (marks_) {
        request_.firstFrame = marks_->first;
        request_.lastFrame = marks_->second;
    }
    request_.folder = QFileInfo(cineFile).absolutePath();
    if (store_) {
        const int format = store_->value(kFormatKey, 0).toInt();
        // Remembered values are taken only when valid: an index inside the array, a step of at
        // least 1 (0 becomes 1), a rate in (0, kMaxRate], and a folder that still exists.
        // Otherwise the defaults stay.
        if (format >= 0 && format < int(std::size(kExportFormats)))
            request_.format = kExportFormats[format];
        request_.step = qMax(1, store_->value(kStepKey, 1).toInt());
        const double rate = store_->value(kRateKey, 25.0).toDouble();
        if (rate > 0 && rate <= kMaxRate) request_.rate = rate;
        request_.half = store_->value(kHalfKey, false).toBool();
        const QString folder = store_->value(kFolderKey).toString();
        if (!folder.isEmpty() && QFileInfo(folder).isDir()) request_.folder = folder;
    }
}

std::optional<ExportSettings::Frames> ExportSettings::framesInFile(const QString& path) {
    const reelbay::CineFileInfo info =
        reelbay::read_cine_file(QFile::encodeName(path).toStdString());
    if (!info.headerRead || info.frames == 0) return std::nullopt;
    // Example: a file starting at frame -100 with 201 frames gives -100…100; the start is widened
    // to qint64 before the sum.
    return Frames(info.firstFrame, qint64(info.firstFrame) + info.frames - 1);
}

template <typename T>
void ExportSettings::set(T& field, const T& value) {
    // Unchanged values emit nothing; every property shares this one changed signal.
    if (field == value) return;
    field = value;
    emit changed();
}

void ExportSettings::setFormat(ExportFormat format) {
    set(request_.format, format);
}

int ExportSettings::formatIndex() const {
    for (int i = 0; i < int(std::size(kExportFormats)); ++i)
        if (kExportFormats[i] == request_.format) return i;
    // A format missing from the array reads as index 0, the first entry.
    return 0;
}

void ExportSettings::setFormatIndex(int index) {
    if (index >= 0 && index < int(std::size(kExportFormats))) setFormat(kExportFormats[index]);
}

void ExportSettings::setFirstFrame(qint64 frame) {
    set(request_.firstFrame, frame);
}
void ExportSettings::setLastFrame(qint64 frame) {
    set(request_.lastFrame, frame);
}
void ExportSettings::setStep(int step) {
    set(request_.step, step);
}
void ExportSettings::setRate(double fps) {
    set(request_.rate, fps);
}
void ExportSettings::setHalf(bool on) {
    set(request_.half, on);
}
void ExportSettings::setFolder(const QString& folder) {
    set(request_.folder, folder);
}

void ExportSettings::setRange(qint64 first, qint64 last) {
    // Both ends change before a single changed, so no observer sees the range with only one end
    // moved.
    if (request_.firstFrame == first && request_.lastFrame == last) return;
    request_.firstFrame = first;
    request_.lastFrame = last;
    emit changed();
}

void ExportSettings::useWholeTake() {
    setRange(fileFrames_.first, fileFrames_.second);
}

void ExportSettings::useMarks() {
    if (marks_) setRange(marks_->first, marks_->second);
}

// The checks run in order and only the first failing one is reported, so a missing file hides
// every later problem.
QString ExportSettings::problem() const {
    const ExportRequest& r = request_;
    if (!QFileInfo(r.cineFile).isFile())
        return QStringLiteral("The saved file %1 is no longer there")
            .arg(QDir::toNativeSeparators(r.cineFile));
    if (r.firstFrame > r.lastFrame)
        return QStringLiteral("The first frame (%1) comes after the last (%2)")
            .arg(r.firstFrame)
            .arg(r.lastFrame);
    if (r.firstFrame < fileFrames_.first || r.lastFrame > fileFrames_.second)
        return QStringLiteral("Frames %1…%2 are outside the saved file's frames %3…%4")
            .arg(r.firstFrame)
            .arg(r.lastFrame)
            .arg(fileFrames_.first)
            .arg(fileFrames_.second);
    if (r.step < 1) return QStringLiteral("The step must be 1 or more");
    // The rate is checked only when the format is a video.
    if (rateApplies() && !(r.rate > 0 && r.rate <= kMaxRate))
        return QStringLiteral("The playback rate must be above 0 and at most %1 fps").arg(kMaxRate);
    if (r.folder.trimmed().isEmpty()) return QStringLiteral("Choose a folder to export into");
    const QFileInfo folder(r.folder);
    if (!folder.isDir())
        return QStringLiteral("The folder %1 does not exist")
            .arg(QDir::toNativeSeparators(r.folder));
    if (!folder.isWritable())
        return QStringLiteral("The folder %1 cannot be written to")
            .arg(QDir::toNativeSeparators(r.folder));
    return {};
}

QString ExportSettings::summary() const {
    if (!canExport()) return {};
    // Example: frames 0…200 at step 1 give 201 frames; at 25 fps that is 201/25 = 8.04 s, and 'g'
    // prints the rate as 25.
    const qint64 frames = frameCount();
    QString text =
        frames == 1 ? QStringLiteral("1 frame") : QStringLiteral("%1 frames").arg(frames);
    if (rateApplies())
        text += QStringLiteral(", %1 s at %2 fps")
                    .arg(double(frames) / request_.rate, 0, 'f', 2)
                    .arg(request_.rate, 0, 'g', 6);
    return text;
}

ExportRequest ExportSettings::accept() {
    ExportRequest r = request_;
    // The request gets half size only where the format has it, but the store keeps the choice as
    // set, so it comes back for the next format that allows it.
    r.half = halfApplies() && r.half;
    if (store_) {
        store_->setValue(kFormatKey, formatIndex());
        store_->setValue(kStepKey, r.step);
        store_->setValue(kRateKey, r.rate);
        store_->setValue(kHalfKey, request_.half);
        store_->setValue(kFolderKey, r.folder);
    }
    return r;
}
