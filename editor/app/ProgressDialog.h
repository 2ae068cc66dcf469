#pragma once
#include <QProgressDialog>

// The editor's one progress window. Callers set label, range and value themselves, show it,
// let events run at each step and poll wasCanceled(); the window adds nothing of its own.
class ProgressDialog : public QProgressDialog {
    Q_OBJECT
public:
    explicit ProgressDialog(QWidget* parent = nullptr);
    ~ProgressDialog() override;
};
