// Enabling the fast transfer path through the administrator helper.
#include "cine_manager.h"

#include "cine_manager_p.h"

void CineManager::enableFastTransfer() {
    // The reply can arrive after the model is gone, so the lambda holds a guarded pointer and does
    // nothing once it is null.
    QPointer<CineManager> self(this);
    d->services.adminRunner->run(enableFastTransferArguments(), [self](AdminOutcome outcome) {
        if (!self) return;
        CineManagerPrivate* d = self->d.get();
        // The flag comes from what the services now report, not from the outcome, so it is brought
        // up to date after a cancel or a failure too.
        d->setFastTransfer(d->services.fastTransferAvailable());
        if (outcome.cancelled)
            d->setStatusMessage(QStringLiteral("Cancelled"));
        else if (d->fastTransfer)
            d->setStatusMessage(QStringLiteral("Fast 10G transfer enabled"));
        else
            d->setStatusMessage(
                QStringLiteral("Could not enable fast transfer: ") +
                (outcome.error.isEmpty() ? QStringLiteral("Unknown error") : outcome.error));
    });
}
