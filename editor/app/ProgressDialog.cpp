/*
 * Sets up a small tool window of fixed size that stays above other windows and whose title bar
 * offers a minimize button.
 */
#include "ProgressDialog.h"

ProgressDialog::ProgressDialog(QWidget* parent)
    : QProgressDialog(parent, Qt::Tool | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint
                                  | Qt::WindowStaysOnTopHint)
{
    // Fixed size: the window cannot be resized.
    setMinimumSize(300, 100);
    setMaximumSize(300, 100);
    setWindowTitle(QStringLiteral("Kestrel v0.21b") + QStringLiteral(" - Please Wait"));
}

ProgressDialog::~ProgressDialog() = default;
