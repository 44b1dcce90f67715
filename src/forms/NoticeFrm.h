#pragma once
// "播放问题": one window that collects every bell that did not sound (its
// time, plan and reason), instead of a box per bell. It opens without taking
// the keyboard from what the user is doing, and stays until read: 我知道了,
// Esc or closing it marks every line read and empties it.

#include <QDialog>
#include <QString>

class QLabel;
class QListWidget;
class QPushButton;

class TfrmNotices : public QDialog {
    Q_OBJECT
public:
    explicit TfrmNotices(QWidget* parent = nullptr);

    // Adds a line and shows the window (in front, not focused).
    void Add(const QString& line);
    int Unread() const { return FUnread; }
    QStringList Lines() const;
    // Every line read: the window empties and closes.
    void MarkRead();

    QLabel* lblTip = nullptr;
    QListWidget* lstNotices = nullptr;
    QPushButton* btnRead = nullptr;

signals:
    void UnreadChanged(int unread);

protected:
    void done(int result) override;

private:
    int FUnread = 0;
};

// The notice line of a run that did not sound: time, plan, what and why;
// a plan that has not sounded on several run days in a row is pointed out.
QString NoticeLine(const QString& time, const QString& planType, const QString& planName, const QString& status,
                   const QString& reason, int failedDays);
