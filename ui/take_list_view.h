// The list of takes: a single click toggles a take's selection (once, on the check box
// too), a double click plays it without leaving it toggled, the play button over the
// thumbnail shows while the pointer is over the thumbnail. Space toggles and Return plays
// the current take.
#pragma once

#include <QListView>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>

class QMenu;
class TakeDelegate;
class TakeListModel;

class TakeListView : public QListView {
    Q_OBJECT
  public:
    explicit TakeListView(QWidget* parent = nullptr);
    void setTakeModel(TakeListModel* model);
    TakeDelegate* takeDelegate() const { return delegate_; }
    // The row's context menu (the caller owns it): "Export…", enabled when the
    // destinations hold a verified copy of the take.
    QMenu* rowMenu(const QModelIndex& index, QWidget* parent);

  signals:
    // "Export…" on the row of the take CLIPID.
    void exportRequested(qint64 clipId);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void updateGeometries() override;

  private:
    void updateHover(const QPoint& viewportPos);
    void repaintRow(int row);
    void watchFades();

    TakeDelegate* delegate_;
    QPointer<TakeListModel> model_;
    QVariantAnimation playFade_;
    QTimer fadeTimer_;  // repaints rows whose thumbnail is fading in
    int hoverRow_ = -1;
    int pressedRow_ = -1;
    int anchorRow_ = -1;  // where a Shift range starts: the row last toggled or moved to
    bool pressedOnPlay_ = false;
    bool swallowRelease_ = false;  // the release that ends a double click
};
