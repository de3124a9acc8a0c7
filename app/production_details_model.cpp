/*
 * Keeps the production details and the naming template in memory, mirrored in a settings store.
 * The constructor loads both from an INI file, or from the default store when no file is given.
 * setDetails trims every field and checks the e-mail address and the template with the core
 * library. Only when something changed does it write each key, drop the empty ones, sync and emit
 * detailsChanged. The kFields table of member pointers drives loading, trimming and saving alike.
 */
#include "production_details_model.h"

#include <QSettings>

namespace {

// The settings key of each field.
struct Field {
    const char* key;
    std::string reelbay::ProductionDetails::*member;
};
// Adding a row here is enough for a field to be loaded, trimmed and saved.
constexpr Field kFields[] = {
    {"production/production", &reelbay::ProductionDetails::production},
    {"production/operator", &reelbay::ProductionDetails::operatorName},
    {"production/role", &reelbay::ProductionDetails::operatorRole},
    {"production/email", &reelbay::ProductionDetails::operatorEmail},
    {"production/location", &reelbay::ProductionDetails::location},
    {"production/reel", &reelbay::ProductionDetails::reel},
    {"production/note", &reelbay::ProductionDetails::note},
};
constexpr const char* kNameTemplateKey = "production/nameTemplate";

}  // namespace

ProductionDetailsModel::ProductionDetailsModel(const QString& settingsFile, QObject* parent)
    : QObject(parent),
      settings_(settingsFile.isEmpty()
                    ? std::make_unique<QSettings>(QStringLiteral("Reelbay"), QStringLiteral("Reelbay"))
                    : std::make_unique<QSettings>(settingsFile, QSettings::IniFormat)),
      details_(read(*settings_)),
      nameTemplate_(readNameTemplate(*settings_)) {}

reelbay::ProductionDetails ProductionDetailsModel::read(QSettings& settings) {
    reelbay::ProductionDetails details;
    for (const Field& f : kFields)
        details.*f.member = settings.value(QLatin1String(f.key)).toString().trimmed().toStdString();
    return details;
}

QString ProductionDetailsModel::readNameTemplate(QSettings& settings) {
    return settings.value(QLatin1String(kNameTemplateKey)).toString().trimmed();
}

ProductionDetailsModel::~ProductionDetailsModel() = default;

bool ProductionDetailsModel::setDetails(const reelbay::ProductionDetails& details, QString* error) {
    // Passes the current template, so only the details are checked against it.
    return setDetails(details, nameTemplate_, error);
}

bool ProductionDetailsModel::setDetails(const reelbay::ProductionDetails& details,
                                        const QString& nameTemplate, QString* error) {
    // Only members listed in kFields are copied into trimmed; any other member keeps its default
    // value.
    reelbay::ProductionDetails trimmed;
    for (const Field& f : kFields)
        trimmed.*f.member = QString::fromStdString(details.*f.member).trimmed().toStdString();
    // An empty address is allowed; only a non-empty one must pass the check.
    if (!trimmed.operatorEmail.empty() && !reelbay::is_email_address(trimmed.operatorEmail)) {
        if (error) *error = QStringLiteral("The e-mail address must look like name@example.com.");
        return false;
    }
    const QString naming = nameTemplate.trimmed();
    const std::string problem =
        reelbay::file_naming_problem({naming.toStdString(), trimmed, std::nullopt});
    if (!problem.empty()) {
        if (error) {
            *error = QString::fromStdString(problem) + QLatin1Char('.');
            (*error)[0] = (*error)[0].toUpper();
        }
        return false;
    }
    // When nothing changed, it succeeds without writing or signalling.
    if (trimmed == details_ && naming == nameTemplate_) return true;
    details_ = trimmed;
    nameTemplate_ = naming;
    // Empty values are removed rather than stored, and a missing key reads back as empty, so
    // loading sees the same value.
    if (nameTemplate_.isEmpty())
        settings_->remove(QLatin1String(kNameTemplateKey));
    else
        settings_->setValue(QLatin1String(kNameTemplateKey), nameTemplate_);
    for (const Field& f : kFields) {
        const QString value = QString::fromStdString(details_.*f.member);
        if (value.isEmpty())
            settings_->remove(QLatin1String(f.key));
        else
            settings_->setValue(QLatin1String(f.key), value);
    }
    // Writes to the store now rather than at some later point.
    settings_->sync();
    emit detailsChanged();
    return true;
}
