// The middle of the main window: the take list with its header, or while there are no
// takes, the search or the list read in progress, or the empty state with a Connect button.
#pragma once

#include <QPointer>
#include <QWidget>

class CineManager;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class TakeListModel;
class TakeListView;

class ClipArea : public QWidget {
    Q_OBJECT
  public:
    enum class Page { Searching, Reading, Empty, List };

    explicit ClipArea(CineManager* manager, QWidget* parent = nullptr);

    Page page() const;
    QCheckBox* selectAllBox() const { return selectAll_; }
    QLabel* selectionLabel() const { return selection_; }
    // Shown while the station does not answer: the list is the last one read.
    QLabel* staleNotice() const { return stale_; }
    // Above the list: shows only the takes whose name, date, resolution or rate contain
    // the typed text.
    QLineEdit* filterField() const { return filter_; }
    QPushButton* emptyConnectButton() const { return emptyConnect_; }
    TakeListView* listView() const { return list_; }
    TakeListModel* listModel() const { return model_; }

  private:
    void refresh();
    QWidget* buildBusy(const QString& text);
    QWidget* buildEmpty();
    QWidget* buildList();

    QPointer<CineManager> manager_;
    QStackedWidget* stack_;
    QWidget* searching_ = nullptr;
    QWidget* reading_ = nullptr;
    QWidget* empty_ = nullptr;
    QWidget* listPage_ = nullptr;
    QCheckBox* selectAll_ = nullptr;
    QLabel* selection_ = nullptr;
    QLabel* stale_ = nullptr;
    QLineEdit* filter_ = nullptr;
    void applyFilter();
    QPushButton* emptyConnect_ = nullptr;
    TakeListView* list_ = nullptr;
    TakeListModel* model_ = nullptr;
};
