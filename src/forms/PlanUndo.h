#pragma once
// Ctrl+Z for plans: a deletion, a change of status (禁用, 启用, all of a
// kind) and a change in an editor are kept with the rows as they were
// before, and the last of them can be put back. Kept for this run only.

#include <QObject>
#include <QString>
#include <QStringList>

#include <vector>

class TScheduleEngine;
class TSqliteHelper;

class TPlanUndo : public QObject {
    Q_OBJECT
public:
    TPlanUndo(TScheduleEngine& engine, TSqliteHelper& db, QObject* parent = nullptr);

    // Each is called right before the change, with the plans it touches
    // (no IDs: every plan of the kind) and what it is in the user's words;
    // true when something was kept (the plans were there).
    bool BeforeDelete(const QString& planType, const QStringList& ids, const QString& what);
    bool BeforeStatus(const QString& planType, const QStringList& ids, const QString& newStatus, const QString& what);
    bool BeforeEdit(const QString& planType, const QString& id, const QString& what);
    // The change just kept did not happen after all.
    void Forget();

    bool CanUndo() const { return !FSteps.empty(); }
    // What Undo would put back, e.g. "删除“第一节”".
    QString NextText() const { return FSteps.empty() ? QString() : FSteps.back().What; }
    // Puts the last change back and reloads its list; the words for the
    // user, or empty when there was nothing to undo.
    QString Undo();

    static constexpr int MaxSteps = 20;

signals:
    void Changed();

private:
    enum class TKind { Deleted, Status, Edited };
    struct TStep {
        TKind Kind;
        QString PlanType;
        QString What;
        QString NewStatus;
        // ID, PlanType, Status, PlanName, PlayDate, BeginTime, EndTime,
        // MusicUrl, LimitBeginDate, LimitEndDate.
        std::vector<QStringList> Rows;
    };
    bool Keep(TKind kind, const QString& planType, const QStringList& ids, const QString& what,
              const QString& newStatus = QString());

    TScheduleEngine& FEngine;
    TSqliteHelper& FDb;
    std::vector<TStep> FSteps;
};
