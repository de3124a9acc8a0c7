// The production details an offload records (production, operator, location, reel, notes)
// and the template the saved files are named by, kept in the settings store under
// "production/" for the next run and the next start.
#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include "ReelbayCore.hpp"

class QSettings;

class ProductionDetailsModel : public QObject {
    Q_OBJECT
  public:
    // settingsFile: an INI file; empty: QSettings("Reelbay", "Reelbay").
    explicit ProductionDetailsModel(const QString& settingsFile = QString(),
                                    QObject* parent = nullptr);
    ~ProductionDetailsModel() override;

    const reelbay::ProductionDetails& details() const { return details_; }
    // The naming template ("{reel}_{take}"); empty: the catalogue's names.
    const QString& nameTemplate() const { return nameTemplate_; }
    // The details and the template as SETTINGS holds them (what the model shows after its
    // next start).
    static reelbay::ProductionDetails read(QSettings& settings);
    static QString readNameTemplate(QSettings& settings);
    // Stores details (keeping the naming template); false (nothing changed, error set) for
    // an e-mail address a hash list cannot hold, or details the template cannot name files
    // with.
    bool setDetails(const reelbay::ProductionDetails& details, QString* error = nullptr);
    // Stores both; false (nothing changed, error set) as above, or for a template that
    // cannot name files.
    bool setDetails(const reelbay::ProductionDetails& details, const QString& nameTemplate,
                    QString* error = nullptr);

  signals:
    void detailsChanged();

  private:
    std::unique_ptr<QSettings> settings_;
    reelbay::ProductionDetails details_;
    QString nameTemplate_;
};
