// The application's main window: header, fast-transfer banner, device strip, take list
// and footer over the one CineManager; it opens the player for the playing take and the
// About window, and asks before quitting during a download.
#pragma once

#include <QDialog>
#include <QMainWindow>
#include <QPointer>
#include <functional>

class CineManager;
class ClipArea;
class DeviceStrip;
class FastTransferBanner;
class FooterBar;
class HeaderBar;
class OffloadMenu;
class QMenu;

class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    // Without a manager the window makes the application's one CineManager and owns it.
    explicit MainWindow(CineManager* manager = nullptr, QWidget* parent = nullptr);
    ~MainWindow() override;

    // A run ended: when the window is not the active one, its summary line goes to the
    // desktop as a notification (with "Open report" for reportPath where the server offers
    // actions) and the window asks for attention.
    void announceRunEnd(const QString& summaryLine, const QString& reportPath);

    CineManager* manager() const { return manager_; }
    HeaderBar* header() const { return header_; }
    FastTransferBanner* banner() const { return banner_; }
    DeviceStrip* deviceStrip() const { return strip_; }
    ClipArea* clipArea() const { return clipArea_; }
    FooterBar* footer() const { return footer_; }
    OffloadMenu* offloadMenu() const { return offloadMenu_; }
    QAction* compactRowsAction() const { return compactRows_; }
    QDialog* playerWindow() const { return player_; }

    // Asked when the window closes during a download: true stops the download and quits.
    // The default asks the user.
    void setQuitConfirmation(std::function<bool()> confirm) { confirmQuit_ = std::move(confirm); }

    static constexpr int kDefaultWidth = 1040;
    static constexpr int kDefaultHeight = 760;
    // Small enough for a 1600x1000 screen at scale factor 2 (800x500 logical, less panels).
    static constexpr int kMinimumWidth = 760;
    static constexpr int kMinimumHeight = 440;
    // Below this height the station's cards fold into one line each.
    static constexpr int kFoldCardsBelowHeight = 700;
    // The minimum and the first size on a screen whose available area is AVAILABLE: the
    // window always fits, whatever the scale.
    static QSize minimumSizeOn(const QSize& available);
    static QSize firstSizeOn(const QSize& available);

  public slots:
    void showAbout();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void buildMenus();
    void addProofItems(QMenu* menu);
    void refreshStrip();
    void openPlayerIfNeeded();
    bool askToStopDownload();

    CineManager* manager_;
    HeaderBar* header_;
    FastTransferBanner* banner_;
    QWidget* topDivider_;
    DeviceStrip* strip_;
    QWidget* stripDivider_;
    ClipArea* clipArea_;
    FooterBar* footer_;
    OffloadMenu* offloadMenu_ = nullptr;
    QAction* compactRows_ = nullptr;
    QPointer<QDialog> player_;
    std::function<bool()> confirmQuit_;
};
