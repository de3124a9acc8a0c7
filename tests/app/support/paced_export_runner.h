// An export runner for tests of what surrounds an export (the controller, the dialog, the
// progress card): it writes nothing, reports frames as the test lets them through, ends
// when every frame was let through, and stops when told. It keeps the requests it got and
// the threads it ran on.
#pragma once

#include "export_request.h"

#include <QList>
#include <QThread>
#include <memory>
#include <mutex>

namespace apptest {

class PacedExportRunner {
  public:
    ExportRunner runner() const {
        auto s = state_;
        return [s](const ExportRequest& request, const ExportFeedback& feedback) {
            {
                std::lock_guard lock(s->mutex);
                s->requests << request;
                s->threads << QThread::currentThreadId();
            }
            ExportOutcome outcome;
            const qint64 total = request.frameCount();
            for (qint64 done = 0; done < total;) {
                if (feedback.stop->load()) {
                    outcome.stopped = true;
                    return outcome;
                }
                {
                    std::lock_guard lock(s->mutex);
                    done = qMin(s->allowed, total);
                }
                feedback.progress(done, total);
                QThread::msleep(2);
            }
            outcome.ok = true;
            outcome.files << request.folder + QStringLiteral("/out.mp4");
            outcome.notes = s->notes;
            return outcome;
        };
    }
    // Lets the runner report FRAMES frames written; it ends once that is all of them.
    void allow(qint64 frames) {
        std::lock_guard lock(state_->mutex);
        state_->allowed = frames;
    }
    // Notes the outcome of a finished export carries.
    void setNotes(const QStringList& notes) {
        std::lock_guard lock(state_->mutex);
        state_->notes = notes;
    }
    QList<ExportRequest> requests() const {
        std::lock_guard lock(state_->mutex);
        return state_->requests;
    }
    QList<Qt::HANDLE> threads() const {
        std::lock_guard lock(state_->mutex);
        return state_->threads;
    }

  private:
    struct State {
        std::mutex mutex;
        qint64 allowed = 0;
        QStringList notes;
        QList<ExportRequest> requests;
        QList<Qt::HANDLE> threads;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace apptest
