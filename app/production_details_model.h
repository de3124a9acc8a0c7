// The production details an offload records (production, operator, location, reel, notes),
// kept in the settings store under "production/" for the next run and the next start.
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
    // The details as SETTINGS holds them (what the model shows after its next start).
    static reelbay::ProductionDetails read(QSettings& settings);
    // Stores details; false (nothing changed, error set) for an e-mail address a hash
    // list cannot hold.
    bool setDetails(const reelbay::ProductionDetails& details, QString* error = nullptr);

  signals:
    void detailsChanged();

  private:
    std::unique_ptr<QSettings> settings_;
    reelbay::ProductionDetails details_;
};
