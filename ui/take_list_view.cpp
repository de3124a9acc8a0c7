/*
 * Turns mouse, keyboard and context-menu input on the list of takes into TakeListModel calls
 * (toggleSelected, selectRange, play) and drives the play button's hover fade through
 * TakeDelegate. A press records its row and whether it hit the visible play button; the release
 * acts only when it lands on that same row, and a double click sets swallowRelease_ so the release
 * that ends it does nothing. anchorRow_ is shared by clicks and arrow keys as the start of Shift
 * ranges. fadeTimer_ runs only while some thumbnail is still fading in, repainting just those
 * rows.
 */
#include "take_list_view.h"

#include "take_delegate.h"
#include "take_list_model.h"

#include <QContextMenuEvent>
#include <QEasingCurve>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollBar>

// NoSelection because a take's selection lives in the model's SelectedRole, not in the view's
// selection model; mouse tracking and WA_Hover make moves arrive with no button held, which the
// thumbnail hover needs.
TakeListView::TakeListView(QWidget* parent) : QListView(parent), delegate_(new TakeDelegate(this)) {
    setItemDelegate(delegate_);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setUniformItemSizes(true);
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAttribute(Qt::WA_Hover);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);

    // The animated value, 0 to 1 over 250 ms, is handed to the delegate as the hover strength of
    // its hover row: Forward fades the play button in, Backward fades it out, and a finished
    // Backward run clears the delegate's hover row.
    playFade_.setDuration(250);
    playFade_.setEasingCurve(QEasingCurve::OutCubic);
    playFade_.setStartValue(0.0);
    playFade_.setEndValue(1.0);
    connect(&playFade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        delegate_->setHover(delegate_->hoverRow(), value.toReal());
        repaintRow(delegate_->hoverRow());
    });
    connect(&playFade_, &QVariantAnimation::finished, this, [this] {
        if (playFade_.direction() == QAbstractAnimation::Backward) delegate_->setHover(-1, 0);
    });

    // About 60 repaints a second while a thumbnail fades in.
    fadeTimer_.setInterval(16);
    connect(&fadeTimer_, &QTimer::timeout, this, &TakeListView::watchFades);
}

void TakeListView::setTakeModel(TakeListModel* model) {
    model_ = model;
    setModel(model);
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex&, const QModelIndex&, const QList<int>& roles) {
                // Only a change carrying ThumbnailAgeRole, that is a newly arrived thumbnail,
                // starts the timer; watchFades stops it again.
                if (roles.contains(TakeListModel::ThumbnailAgeRole) && !fadeTimer_.isActive())
                    fadeTimer_.start();
            });
    connect(model, &QAbstractItemModel::modelReset, this, [this] {
        // After a reset the old row numbers no longer name the same takes, so hover and press are
        // dropped.
        hoverRow_ = pressedRow_ = -1;
        delegate_->setHover(-1, 0);
    });
    connect(model, &TakeListModel::interactiveChanged, this, [this](bool interactive) {
        // When the model turns busy the hover goes at once, with no fade out.
        if (!interactive) {
            playFade_.stop();
            delegate_->setHover(-1, 0);
            hoverRow_ = -1;
        }
        viewport()->update();
    });
}

void TakeListView::repaintRow(int row) {
    // Guards -1 and rows past the end, so callers can pass hoverRow_ unchecked.
    if (!model_ || row < 0 || row >= model_->rowCount()) return;
    viewport()->update(visualRect(model_->index(row)));
}

void TakeListView::watchFades() {
    if (!model_) return fadeTimer_.stop();
    bool fading = false;
    for (int row = 0; row < model_->rowCount(); ++row) {
        const QModelIndex index = model_->index(row);
        const qint64 age = index.data(TakeListModel::ThumbnailAgeRole).toLongLong();
        // Age -1 means no thumbnail. Rows are repainted until one tick past kFadeMs so the last
        // frame is drawn fully opaque; once no row is in that window the timer stops.
        if (age >= 0 && age <= TakeDelegate::kFadeMs + 16) {
            fading = true;
            repaintRow(row);
        }
    }
    if (!fading) fadeTimer_.stop();
}

void TakeListView::updateHover(const QPoint& pos) {
    // Hover counts only over the thumbnail of an interactive row; anywhere else it is -1.
    int row = -1;
    if (model_ && model_->isInteractive()) {
        const QModelIndex index = indexAt(pos);
        if (index.isValid() &&
            TakeDelegate::geometry(visualRect(index), index).thumbnail.contains(pos))
            row = index.row();
    }
    if (row == hoverRow_) return;
    // The old row is repainted so its play button goes; on a move to no row the delegate keeps the
    // old row while the button fades out on it.
    if (hoverRow_ >= 0) repaintRow(hoverRow_);
    hoverRow_ = row;
    if (row >= 0) {
        delegate_->setHover(row, 0);
        playFade_.stop();
        playFade_.setDirection(QAbstractAnimation::Forward);
        playFade_.start();
    } else {
        playFade_.stop();
        playFade_.setDirection(QAbstractAnimation::Backward);
        playFade_.start();
    }
}

void TakeListView::mouseMoveEvent(QMouseEvent* event) {
    updateHover(event->position().toPoint());
    QListView::mouseMoveEvent(event);
}

void TakeListView::leaveEvent(QEvent* event) {
    // (-1, -1) lies outside every row, so leaving the view clears the hover.
    updateHover(QPoint(-1, -1));
    QListView::leaveEvent(event);
}

void TakeListView::mousePressEvent(QMouseEvent* event) {
    QListView::mousePressEvent(event);  // focus and current row; the delegate takes no clicks
    // A double click that opened the player never sees its release (the window-modal player
    // takes it): a new press starts afresh, or this click would be lost.
    swallowRelease_ = false;
    pressedRow_ = -1;
    pressedOnPlay_ = false;
    if (event->button() != Qt::LeftButton || !model_) return;
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    if (!index.isValid()) return;
    pressedRow_ = index.row();
    // A press counts as on the play button only while the button shows, i.e. this row is the hover
    // row.
    pressedOnPlay_ = hoverRow_ == index.row() &&
                     TakeDelegate::geometry(visualRect(index), index).playButton.contains(pos);
}

void TakeListView::mouseReleaseEvent(QMouseEvent* event) {
    // The press state is read and cleared before any early return, so a later release cannot act
    // on a stale press.
    const int pressed = pressedRow_;
    const bool onPlay = pressedOnPlay_;
    pressedRow_ = -1;
    pressedOnPlay_ = false;
    if (swallowRelease_) {
        swallowRelease_ = false;
        return;
    }
    if (event->button() != Qt::LeftButton || !model_ || pressed < 0) return;
    const QModelIndex index = indexAt(event->position().toPoint());
    // Releasing over another row cancels the click.
    if (!index.isValid() || index.row() != pressed) return;
    if (onPlay) {
        model_->play(pressed);
    } else if ((event->modifiers() & Qt::ShiftModifier) && anchorRow_ >= 0) {
        // Shift-click keeps the anchor, so repeated Shift-clicks all extend from the same row; a
        // plain click toggles and moves the anchor.
        model_->selectRange(anchorRow_, pressed);
    } else {
        model_->toggleSelected(pressed);
        anchorRow_ = pressed;
    }
}

void TakeListView::mouseDoubleClickEvent(QMouseEvent* event) {
    // The first click of the pair already toggled the row: undo that, then play. A double
    // click on the check box is two toggles and plays nothing.
    pressedRow_ = -1;
    if (event->button() != Qt::LeftButton || !model_) return;
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    if (!index.isValid() || !model_->isInteractive()) return;
    // Set before the check-box test too: without it the release that follows would toggle a third
    // time.
    swallowRelease_ = true;
    const TakeDelegate::Geometry g = TakeDelegate::geometry(visualRect(index), index);
    // The check box's hit area is grown by 4 px on each side.
    if (g.checkBox.adjusted(-4, -4, 4, 4).contains(pos)) {
        model_->toggleSelected(index.row());
        return;
    }
    if (g.playButton.contains(pos) && hoverRow_ == index.row()) {
        return;  // the first click was the play button's: it played already
    }
    model_->toggleSelected(index.row());
    model_->play(index.row());
}

void TakeListView::keyPressEvent(QKeyEvent* event) {
    const QModelIndex current = currentIndex();
    if (model_ && current.isValid()) {
        // Space and Return are handled here and never reach QListView.
        if (event->key() == Qt::Key_Space) {
            model_->toggleSelected(current.row());
            anchorRow_ = current.row();
            return;
        }
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            model_->play(current.row());
            return;
        }
    }
    const bool moves = event->key() == Qt::Key_Up || event->key() == Qt::Key_Down ||
                       event->key() == Qt::Key_Home || event->key() == Qt::Key_End ||
                       event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown;
    const bool extend = moves && (event->modifiers() & Qt::ShiftModifier) && model_;
    // Shift with no anchor yet starts from the current row, or row 0 when there is none, before
    // the base class moves the current index.
    if (extend && anchorRow_ < 0) anchorRow_ = current.isValid() ? current.row() : 0;
    QListView::keyPressEvent(event);
    if (!moves || !currentIndex().isValid()) return;
    // Anchor 2, Shift+Down twice: selectRange(2, 3), then selectRange(2, 4); a plain move makes
    // the new current row the anchor.
    if (extend)
        model_->selectRange(anchorRow_, currentIndex().row());
    else
        anchorRow_ = currentIndex().row();
}

QMenu* TakeListView::rowMenu(const QModelIndex& index, QWidget* parent) {
    auto* menu = new QMenu(parent);
    QAction* exportAction = menu->addAction(QStringLiteral("Export…"));
    exportAction->setObjectName(QStringLiteral("exportAction"));
    const bool saved =
        index.isValid() && !index.data(TakeListModel::SavedFileRole).toString().isEmpty();
    exportAction->setEnabled(saved);
    if (!saved)
        exportAction->setToolTip(
            QStringLiteral("Offload the take first: Export reads the saved file"));
    // The clip id is taken when the menu is built, so the action targets that take even if rows
    // move before it is chosen.
    const qint64 clipId = index.data(TakeListModel::ClipIdRole).toLongLong();
    connect(exportAction, &QAction::triggered, this,
            [this, clipId] { emit exportRequested(clipId); });
    return menu;
}

void TakeListView::contextMenuEvent(QContextMenuEvent* event) {
    // From the keyboard (the Menu key): the current row's menu, at the row.
    const bool keyboard = event->reason() == QContextMenuEvent::Keyboard;
    // Keyboard menus open at the centre of the current row, mouse menus at the pointer;
    // WA_DeleteOnClose frees the menu once it closes.
    const QModelIndex index = keyboard ? currentIndex() : indexAt(event->pos());
    if (!index.isValid()) return;
    QMenu* menu = rowMenu(index, this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(keyboard ? viewport()->mapToGlobal(visualRect(index).center())
                         : event->globalPos());
}

void TakeListView::updateGeometries() {
    QListView::updateGeometries();
    // Scrolled by pixels, a wheel notch (the platform's number of lines, three by default)
    // moves one row, tall or compact.
    const int rowHeight = model() && model()->rowCount() > 0 ? sizeHintForRow(0) : 0;
    // Row height 90 px gives a single step of 30 px, so a three-line notch scrolls 90 px, one row;
    // a compact row of 45 px gives 15.
    if (rowHeight > 0) verticalScrollBar()->setSingleStep(qMax(1, rowHeight / 3));
}
