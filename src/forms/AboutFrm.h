#pragma once
// "关于": the program's version, where its data lives, and the licences of
// the libraries and the font it uses.

#include <QDialog>

class QTextBrowser;

class TfrmAbout : public QDialog {
    Q_OBJECT
public:
    TfrmAbout(const QString& programFolder, const QString& engineVersion, QWidget* parent = nullptr);
    QTextBrowser* txtAbout = nullptr;
};
