// "Production Details…": a small form for what every offload records beside its takes
// (production, operator name, role and e-mail, location, reel, notes) and the template
// the saved files are named by, with the fields it may use. OK stores them in the model; a
// bad e-mail address or template is said under the form and keeps it open.
#pragma once

#include <QDialog>
#include <QPointer>

class ProductionDetailsModel;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

class ProductionDetailsDialog : public QDialog {
    Q_OBJECT
  public:
    explicit ProductionDetailsDialog(ProductionDetailsModel* model, QWidget* parent = nullptr);

    void accept() override;

  private:
    QPointer<ProductionDetailsModel> model_;
    QLineEdit* production_;
    QLineEdit* operatorName_;
    QLineEdit* role_;
    QLineEdit* email_;
    QLineEdit* location_;
    QLineEdit* reel_;
    QPlainTextEdit* note_;
    QLineEdit* nameTemplate_;
    QLabel* problem_;
};
