/*
 * A menu of offload settings that reads each value from the CineManager and sends each user change
 * back to it. Every handler calls the model's setter, then refresh(), which shows the model's
 * current values again whether or not the change was taken. refresh() also runs at construction
 * and on five of the model's change signals. It enables or disables items from
 * canChangeSettings(). Discarding partial downloads goes through a question box before the model
 * is called.
 */
#include "offload_menu.h"

#include "cine_manager.h"

#include <QAction>
#include <QActionGroup>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>

namespace {

// One checksum item: the value stored as the action's data and compared with hashAlgorithm(), and
// the label shown in the menu.
struct Algorithm {
    const char* key;   // the model's name of it
    const char* text;  // the menu's
};
constexpr Algorithm kAlgorithms[] = {{"xxh64", "xxh64"}, {"xxh128", "xxh128"}, {"md5", "MD5"}};

}  // namespace

OffloadMenu::OffloadMenu(CineManager* manager, std::function<void()> chooseSecond,
                         QWidget* parent)
    : QMenu(QStringLiteral("Offload"), parent), manager_(manager) {
    setObjectName(QStringLiteral("offloadMenu"));
    setToolTipsVisible(true);

    verify_ = addAction(QStringLiteral("Verify Copies by Read-Back"));
    verify_->setCheckable(true);
    verify_->setToolTip(QStringLiteral(
        "After each take, read every copy back from its disk and compare its checksum"));
    connect(verify_, &QAction::toggled, this, [this](bool on) {
        if (manager_) manager_->setVerifyByReadBack(on);  // refused during a run
        refresh();  // a refused change shows the model's value again
    });

    checksum_ = addMenu(QStringLiteral("Checksum"));
    checksum_->setObjectName(QStringLiteral("checksumMenu"));
    algorithms_ = new QActionGroup(this);
    algorithms_->setExclusive(true);
    for (const Algorithm& algorithm : kAlgorithms) {
        QAction* action = checksum_->addAction(QString::fromLatin1(algorithm.text));
        action->setCheckable(true);
        action->setData(QString::fromLatin1(algorithm.key));
        algorithms_->addAction(action);
    }
    // The group emits triggered only when the user picks an item, not when refresh() checks one,
    // so only user choices reach the model.
    connect(algorithms_, &QActionGroup::triggered, this, [this](QAction* action) {
        if (manager_) manager_->setHashAlgorithm(action->data().toString());
        refresh();
    });

    skip_ = addAction(QStringLiteral("Skip Takes Already Offloaded"));
    skip_->setCheckable(true);
    skip_->setToolTip(QStringLiteral(
        "Leave out takes that every destination already holds, verified"));
    connect(skip_, &QAction::toggled, this, [this](bool on) {
        if (manager_) manager_->setSkipOffloadedTakes(on);
        refresh();
    });

    copies_ = addMenu(QStringLiteral("Safe to Erase After"));
    copies_->setObjectName(QStringLiteral("copiesToEraseMenu"));
    copies_->setToolTipsVisible(true);
    copyCounts_ = new QActionGroup(this);
    copyCounts_->setExclusive(true);
    // Items for 1, 2 and 3 copies; each stores its count as its data, which refresh() matches
    // against copiesToErase().
    for (int n = 1; n <= 3; ++n) {
        QAction* action = copies_->addAction(n == 1 ? QStringLiteral("1 Verified Copy")
                                                    : QStringLiteral("%1 Verified Copies").arg(n));
        action->setCheckable(true);
        action->setData(n);
        action->setToolTip(QStringLiteral("The magazine is safe to erase once every take has %1 "
                                          "read-back copies on separate drives")
                               .arg(n));
        copyCounts_->addAction(action);
    }
    connect(copyCounts_, &QActionGroup::triggered, this, [this](QAction* action) {
        if (manager_) manager_->setCopiesToErase(action->data().toInt());
        refresh();
    });

    addSeparator();
    chooseSecond_ = addAction(QStringLiteral("Choose Second Destination…"));
    // The callback is moved into the connection. An empty callback makes the item do nothing.
    connect(chooseSecond_, &QAction::triggered, this, [chooseSecond = std::move(chooseSecond)] {
        if (chooseSecond) chooseSecond();
    });
    removeSecond_ = addAction(QStringLiteral("Remove Second Destination"));
    connect(removeSecond_, &QAction::triggered, this, [this] {
        // An empty folder name clears the second destination. The menu is then updated by the
        // model's secondDestinationFolderChanged signal, not by a direct refresh() here.
        if (manager_) manager_->setSecondDestinationFolder(QString());
    });

    addSeparator();
    discardPartial_ = addAction(QStringLiteral("Discard partial downloads"));
    discardPartial_->setObjectName(QStringLiteral("discardPartialAction"));
    discardPartial_->setToolTip(QStringLiteral(
        "Remove the part files that stopped downloads keep in the destinations for resuming"));
    connect(discardPartial_, &QAction::triggered, this, &OffloadMenu::askToDiscardPartial);

    // Any of these signals makes the whole menu sync again, so a setting changed elsewhere or a
    // download starting shows here.
    for (auto signal : {&CineManager::offloadSettingsChanged, &CineManager::isDownloadingChanged,
                        &CineManager::destinationFolderChanged,
                        &CineManager::canChooseSecondDestinationChanged,
                        &CineManager::secondDestinationFolderChanged})
        connect(manager, signal, this, &OffloadMenu::refresh);
    // The first sync, so the items start from the model's values and not from Qt's defaults.
    refresh();
}

QAction* OffloadMenu::checksumAction(const QString& algorithm) const {
    for (QAction* action : algorithms_->actions())
        if (action->data().toString() == algorithm) return action;
    return nullptr;
}

// manager_ is a QPointer, so once the model is destroyed it reads as null and the menu stays as it
// was.
void OffloadMenu::refresh() {
    if (!manager_) return;
    const bool idle = manager_->canChangeSettings();
    {
        // Showing the model's values is not the user's choice: no writes back.
        const QSignalBlocker blockVerify(verify_);
        const QSignalBlocker blockSkip(skip_);
        const QSignalBlocker blockAlgorithms(algorithms_);
        verify_->setChecked(manager_->verifyByReadBack());
        skip_->setChecked(manager_->skipOffloadedTakes());
        // (The group unchecks the others through the action's own signals: not blocked.)
        if (QAction* current = checksumAction(manager_->hashAlgorithm()))
            current->setChecked(true);
        const QSignalBlocker blockCopies(copyCounts_);
        // A count outside 1 to 3 checks no item here, so the previously checked one stays.
        for (QAction* action : copyCounts_->actions())
            if (action->data().toInt() == manager_->copiesToErase()) action->setChecked(true);
    }
    // chooseSecond_ ends up following canChooseSecondDestination() alone, because that line runs
    // after this one.
    for (QAction* action : {verify_, skip_, chooseSecond_}) action->setEnabled(idle);
    checksum_->setEnabled(idle);
    copies_->setEnabled(idle);
    for (QAction* action : algorithms_->actions()) action->setEnabled(idle);
    chooseSecond_->setEnabled(manager_->canChooseSecondDestination());
    removeSecond_->setEnabled(idle && !manager_->secondDestinationFolder().isEmpty());
    // Discarding needs a first destination to act on.
    discardPartial_->setEnabled(idle && !manager_->destinationFolder().isEmpty());
}

void OffloadMenu::askToDiscardPartial() {
    // The action can still be triggered by other means while disabled, so the idle test is
    // repeated here.
    if (!manager_ || !manager_->canChangeSettings()) return;
    // Parented to the menu's parent widget, and deleted on close through WA_DeleteOnClose. open()
    // returns at once, so the answer arrives through buttonClicked.
    auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("Discard partial downloads"),
                                QStringLiteral("Discard the partial downloads in the destinations?"),
                                QMessageBox::NoButton, parentWidget());
    box->setObjectName(QStringLiteral("discardPartialQuestion"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(QStringLiteral(
        "Takes that were stopped part-way then download again from the start."));
    QPushButton* discard = box->addButton(QStringLiteral("Discard"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    // Return keeps them: resuming saves downloading the same frames again.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    // Only the Discard button acts. Cancel and Escape close the box without a call. manager_ is
    // tested again because the model may be gone by the time the user answers.
    connect(box, &QMessageBox::buttonClicked, this, [this, discard](QAbstractButton* clicked) {
        if (clicked == discard && manager_) manager_->discardPartialDownloads();
    });
    box->open();
}
