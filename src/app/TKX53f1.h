// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The main window: every control the operator uses, and the watch it owns,
// which holds the monitoring state. The window shows what the watch tells.
#include "chart/StripChart.h"
#include "core/Clock.h"
#include "core/WindowGeometry.h"
#include "net/HttpClient.h"
#include "reading/ReadLimits.h"
#include "watch/Reading.h"
#include "widgets/LineView.h"

#include <QFile>
#include <QHash>
#include <QSize>
#include <QStringList>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimer;

namespace kx53 {
class ChartView;
class HttpClient;
class UpDown;
class LogWindow;
class NoticeCollector;
class DesktopNotifier;
class TrayIcon;
class AlarmConditions;
struct ConditionChange;
struct TrayInputs;
struct NotificationSettings;
class HistoryWindowInterface;
class SiteWatch;
class WatchedSite;
struct SiteOutcome;
struct SiteSettings;
class RepaintHold;
class RulesDialog;
class SiteAlerts;

struct WatcherOptions {
    bool startupNotice = true; // any command-line argument suppresses it
    Clock clock = systemNow;
    int timerDivisor = 1; // tests shorten the read interval by this factor
    int readIdleTimeoutMs = kReadIdleTimeoutMs;
    int readTimeLimitMs = kReadTimeLimitMs;        // a read ends after this long at most
    qint64 scratchLimitBytes = kScratchLimitBytes; // the scratch file never grows past this
    int repaintGraceMs = 16;                       // a read repaints the window once it has waited a frame (60 Hz)
    QStringList helpFolders; // where Help looks for its contents; empty: where the program is installed
};
} // namespace kx53

class TKX53f1 : public QWidget {
    Q_OBJECT
public:
    explicit TKX53f1(const kx53::WatcherOptions& options = {});
    ~TKX53f1() override;

    // ---- Controls ----------------------------------------------------
    QPushButton* buQuit = nullptr;
    QPushButton* buHistory = nullptr;
    QPushButton* buRules = nullptr;
    QLabel* laIPPortTxt = nullptr;
    QLineEdit* IPPort = nullptr;
    QPushButton* buReadTtures = nullptr;
    QPushButton* buReadRepeatedly = nullptr;
    QLabel* InfoLabel = nullptr;
    QFrame* Shape1 = nullptr;
    std::array<QLabel*, 8> laLineToData{}; // rows 1..7
    std::array<QLabel*, 8> laTS{};         // values 1..7
    std::array<QLabel*, 8> laSName{};      // names 1..7
    kx53::ChartView* Image1 = nullptr;
    QLabel* laHideMemosTxt = nullptr;
    kx53::LineView* DisplayMemo = nullptr;
    kx53::LineView* DocumentMemo = nullptr;
    QPushButton* buShowHideMemos = nullptr;
    QPushButton* buSTFHelp = nullptr;
    QCheckBox* cbSaveTofile = nullptr;
    QCheckBox* cbFixedname = nullptr;
    QFrame* paFreqSelect = nullptr;
    QLabel* laSampFreqTxt = nullptr;
    QRadioButton* rb2Min = nullptr;
    QRadioButton* rb10min = nullptr;
    QRadioButton* rb20Min = nullptr;
    QRadioButton* rb30Min = nullptr;
    QRadioButton* rb1Hr = nullptr;
    QRadioButton* rb2Hr = nullptr;
    QPushButton* buHelp = nullptr;
    QLabel* laCredits1txt = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* eToMonitor = nullptr;
    QPushButton* buMakerSite = nullptr;
    QLabel* laCredits2txt = nullptr;
    QLabel* laRawDateTime = nullptr;
    QLabel* laRawTtures = nullptr;
    QFrame* paLocalTime = nullptr;
    QLabel* laTxtLocalTime = nullptr;
    QLabel* laTOD = nullptr;
    QLabel* laTimeZoneDiff = nullptr;
    QLabel* laTxtTimeZone = nullptr;
    QLabel* laTxtTimeZone2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* Label4 = nullptr;
    QLabel* Label5 = nullptr;
    kx53::UpDown* udTimeOffset = nullptr;
    QFrame* paTests = nullptr;
    QLabel* laTxtTest = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Button2 = nullptr;
    QFrame* paAck = nullptr;
    QLabel* Label2 = nullptr;
    QPushButton* buAckWarn = nullptr;
    QPushButton* buAckAlar = nullptr;
    QFrame* paWatch = nullptr;
    QLabel* laTxtWatch = nullptr;
    QLabel* laWatch = nullptr;
    kx53::UpDown* udWatch = nullptr;
    QLabel* laTxtAlarmBelow = nullptr;
    QLabel* laAlarmBelow = nullptr;
    kx53::UpDown* udAlarmBelow = nullptr;
    QTimer* Timer1 = nullptr;
    QTimer* Timer2 = nullptr;
    kx53::HttpClient* HttpCli2 = nullptr;

    // ---- State record ------------------------------------------------
    // What is about watching (the temperatures, the failure count, the data
    // file, the time difference, the watched sensor and threshold, the read
    // interval and its timer) is the watched site's, read through watch();
    // the window keeps what it shows, and changes the site only by handing
    // it new settings.
    const kx53::SiteWatch& watch() const;
    kx53::WatchedSite& site() const { return *m_site; }
    bool FirstShowDone = false;
    bool MemosHidden = false;
    std::int32_t DisplayMemoWidth = 0;
    std::int32_t DocumentMemoWidth = 0;
    std::int32_t WinStateCode = 0;
    kx53::StripChart Chart; // GraphWidth, EraseLead, PenColumn, EraseColumn, GraphHeight, SensorColors, the bitmap
    std::int32_t AlarmIndex = 0;
    std::int32_t WarnIndex = 0;
    bool WarnPending = false;
    bool AlarmPending = false;
    std::optional<kx53::WindowGeometry> HistoryWinGeometry; // unset until the history window has been placed

    // ---- Program entry and main window (app) ---------------------------
    void FormCreate();
    void FormShow();
    bool FormCloseQuery();
    void FormClose();
    void FormDestroy();
    // For a window that was never let work in its folder (another Watcher
    // works there): its destruction writes no settings.
    void leaveSettingsUnwritten() { m_settingsWritable = false; }
    void buQuitClick();
    // The close that a request from outside asks for (a signal, the session's
    // end): as Quit, without a box that nobody would answer.
    void closeUnattended();
    void AddToDisplay(const QString& line);
    void ShowMemos(bool shown);
    void buShowHideMemosClick();
    QStringList displayLines() const;  // the activity log, line by line
    QStringList documentLines() const; // the document pane, line by line

    // ---- Main window controls (app) ------------------------------------
    void IPPortChange();
    void EnableReadButtons(bool enable);
    void udTimeOffsetClick();
    void udWatchClick();
    void udAlarmBelowClick();
    void buHelpClick();
    void buMakerSiteClick();

    // ---- Warnings and alarms (logs) ------------------------------------
    void ShowWarning(const QString& message);
    void SoundAlarm(const QString& message);
    void Timer2Timer();
    void Flashcolors(kx53::LogWindow* log, const QColor& first, const QColor& second);
    void Setcolors(kx53::LogWindow* log, const QColor& text, const QColor& background);
    void buAckWarnClick();
    void buAckAlarClick();
    void Button1Click();
    void Button2Click();
    void openLogs(); // the logs' part of the first showing

    // ---- Attention away from the window: notifications, tray (app) -----
    kx53::NoticeCollector* notices() const { return m_notices; }
    kx53::DesktopNotifier* notifier() const { return m_notifier; }
    kx53::TrayIcon* trayIcon() const { return m_tray; } // null without a tray
    const kx53::AlarmConditions& conditions() const;
    // Lets the tray's requests work the window's controls, and tells it what to show.
    void attachTray(kx53::TrayIcon* tray);
    void updateTray();
    kx53::TrayInputs trayInputs() const;
    void applyNotificationSettings(const kx53::NotificationSettings& settings);
    // A condition began, reminds, ended or was acknowledged: the notice and the tray follow.
    void conditionChanged(const kx53::ConditionChange& change);

    // ---- History (history) ---------------------------------------------
    // Opens the history window, made at its first opening, and brings it up.
    void buHistoryClick();
    kx53::HistoryWindowInterface* historyWindow() const { return m_history.get(); }
    // The history draws the threshold that the alarm rule uses.
    void showThresholdInHistory();

    // ---- The operator's own rules (app) --------------------------------
    // Opens the Rules window; what it accepts applies from the next read and
    // is saved with the settings at close.
    void buRulesClick();

    // ---- Alarms away from the desk (app) -------------------------------
    // One test message to every alert channel; a box tells each outcome.
    void sendTestAlert();
    // Makes the site's alerts when the settings name a channel.
    void startAlerts(const kx53::SiteSettings& settings);
    kx53::SiteAlerts* alerts() const { return m_alerts; }
    kx53::RulesDialog* rulesDialog() const { return m_rulesDialog; }

    // ---- Read cycle and repeated reading (reading) ---------------------
    void ReadRemoteSite(); // starts a read; what it gives arrives later
    void buReadTturesClick();
    void buReadRepeatedlyClick();
    void Timer1Timer();
    void rb2MinClick();
    void rb10minClick();
    void rb20MinClick();
    void rb30MinClick();
    void rb1HrClick();
    void rb2HrClick();
    void buSTFHelpClick();
    QString DateTimeStamp() const;
    void abortRead();     // the program is closing while a read waits
    void closeDataFile(); // throws when the last records cannot be written
    bool readWaiting() const;

    // ---- Status page interpretation: the captions of a reading ---------
    void showReading(const kx53::Reading& reading);

    // ---- Strip chart (chart) -------------------------------------------
    void setUpChart();
    void PlotReadings();

    // ---- Settings file (settings) --------------------------------------
    void readSettings();
    void applyTimeDifferenceFallback();
    void writeSettingsAtClose();
    void writeSettingsAtDestroy();

    const kx53::WatcherOptions& options() const { return m_options; }
    QDateTime now() const { return m_options.clock(); }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void createWindow();
    void createPaintedLabels();
    void createSettingsAndReadButtons();
    void createMemoPanes();
    void createFileAndIntervalControls();
    void createLowerControls();
    void createHistoryButton();
    void createRulesButton();
    void createRightColumn();
    void createTimers();
    void createWatch();
    void createAttention();
    void fitLabelsToText();
    void widenButtonsToCaptions();
    void arrangeTabOrder();
    void connectHandlers();
    void selectInterval(QRadioButton* button, int milliseconds);
    void addLogEntry(kx53::LogWindow* log, std::int32_t& index, bool& pending, const QString& message);
    void fitInfoLabel(const QString& caption);
    // The site's settings as they are, changed by one step of the operator's.
    void reconfigure(const std::function<void(kx53::SiteSettings&)>& change);
    void readDone(const kx53::SiteOutcome& outcome);
    void setInfoCaptionDuringRead(const QString& caption);

    kx53::WatcherOptions m_options;
    bool m_unattendedClose = false; // an end asked for from outside: no box waits for an answer
    bool m_settingsWritable = true;
    // Raised once the logs are open at the first showing.
    QStringList m_startWarnings;
    QStringList m_startActivity;            // lines for the activity log once the banner is written
    bool m_infoFitDue = false;              // InfoLabel's caption changed since it was fitted
    QHash<QString, QSize> m_infoLabelSizes; // InfoLabel fitted to each caption seen
    kx53::DesktopNotifier* m_notifier = nullptr;
    kx53::NoticeCollector* m_notices = nullptr;
    kx53::TrayIcon* m_tray = nullptr;
    kx53::WatchedSite* m_site = nullptr;
    std::unique_ptr<kx53::RepaintHold> m_repaintHold; // while a read is young
    std::unique_ptr<kx53::HistoryWindowInterface> m_history;
    kx53::RulesDialog* m_rulesDialog = nullptr;
    kx53::SiteAlerts* m_alerts = nullptr;
    bool m_rulesChanged = false; // the Rules window changed them: written at close
};

// The program-wide reference to the one main window.
extern TKX53f1* KX53f1;

// Sets the caption of a label that fits itself to its text.
void setAutoSizeCaption(QLabel* label, const QString& caption);
