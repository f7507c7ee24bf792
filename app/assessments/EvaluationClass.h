#pragma once
// The course evaluation form: questions of four answer types on one scrolled page,
// laid out from the server's form, all answers sent in one request.
#include "shell/Base.h"
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointF>
#include <QSizeF>
#include <QPointer>
#include <QStringList>
#include <QVector>

class Clip;
class QQuickItem;
class TouchScroller;
class EvaluationRow;
class radioOption;
class checkBoxOption;
class singleRadio;
class radioGroup;
class ExclusiveRadios;
struct ServiceResponse;

class EvaluationClass : public Base {
    Q_OBJECT
public:
    explicit EvaluationClass(CourseSession &session);
    ~EvaluationClass() override;
    void unload() override;

    // The form's answer, as the web API client delivers it.
    void formArrived(const QByteArray &body);
    // Rebuilds every answer entry from what the form shows and sends them.
    void submit();
    // What submit() would send as Questions.
    QJsonArray collectAnswers();

    QQuickItem *background() const { return m_background; }
    QQuickItem *contentClip() const { return m_content; }
    QQuickItem *scrollingContainer() const { return m_frame; }
    TouchScroller *scroller() const { return m_scroller; }
    const QJsonArray &answerSubmitArray() const { return m_answerSubmitArray; }
    int groupCount() const { return m_groups.size(); }
    const QVector<int> &singleChoiceGroups() const { return m_singleChoiceGroups; }
    const QVector<int> &multipleChoiceGroups() const { return m_multipleChoiceGroups; }
    const QVector<int> &matrixSimpleGroups() const { return m_matrixSimpleGroups; }
    const QVector<int> &matrixMultipleGroups() const { return m_matrixMultipleGroups; }
    // The rows or cells of group g, in form order. They are made when first needed
    // (see makeCellsNear); asking for them makes them.
    QVector<radioOption *> singleChoiceRows(int g);
    QVector<checkBoxOption *> multipleChoiceRows(int g);
    QVector<singleRadio *> matrixSimpleCells(int g);
    QVector<radioGroup *> matrixMultipleCells(int g);
    bool cellsMade(int g) const { return g >= 0 && g < m_groups.size() && m_groups[g].made(); }
    QQuickItem *questionHeader(int g) const;

private slots:
    void onScrolled();

private:
    struct PendingCell {
        QPointF pos;
        QString rowId;
        QString columnId;
        int row;
        QString name;  // what a screen reader calls the cell: row and column headings
    };
    struct PendingRow {
        QPointF pos;
        QJsonObject option;
    };
    struct Group {
        bool made() const { return pendingRows.isEmpty() && pendingCells.isEmpty(); }
        QString type;
        QString questionId;
        qreal top = 0, bottom = 0;      // in the holder
        int rowCount = 0;
        QStringList contentIds;         // "Matrix Multiple": one per radio button of a cell
        QSet<QString> storedCells;      // "row|column" (and "|content") answered before
        QVector<PendingRow> pendingRows;
        QVector<PendingCell> pendingCells;
        QPointer<QQuickItem> header;
        QVector<EvaluationRow *> rows;
        QVector<singleRadio *> simpleCells;
        QVector<radioGroup *> multiCells;
        QVector<ExclusiveRadios *> exclusives;
        // The form's own message when the question is required (the credit claim); empty when not.
        QString requiredMessage;
        QStringList exclusiveOptions;  // "Multiple Choice": options chosen only alone
    };
    qreal layoutHeader(const QJsonObject &q, Group &g, qreal Y);
    qreal layoutChoices(const QJsonObject &q, Group &g, qreal Y);
    qreal layoutMatrixSimple(const QJsonObject &q, Group &g, qreal Y);
    qreal layoutMatrixMultiple(const QJsonObject &q, Group &g, qreal Y);
    void addDivider(qreal y);
    QRectF contentExtent() const;
    void onRowPressed(EvaluationRow *row);
    void readStoredCells(const QJsonObject &q, Group &g);
    void makeCells(int group);
    void makeRows(int group);
    QSizeF rowMetrics(const QString &symbol);
    static bool preselected(const QJsonObject &option);
    void makeCellsNear(qreal top, qreal bottom, int spare);
    void makeNextCells();
    void onSaved(const ServiceResponse &r);

    QPointer<QQuickItem> m_background;
    QPointer<QQuickItem> m_content;
    QPointer<QQuickItem> m_holder;
    QQuickItem *m_frame = nullptr;   // never shown: only its size is used
    TouchScroller *m_scroller = nullptr;
    QVector<Group> m_groups;
    QVector<int> m_singleChoiceGroups, m_multipleChoiceGroups, m_matrixSimpleGroups, m_matrixMultipleGroups;
    QJsonArray m_answerSubmitArray;
    QMetaObject::Connection m_idleCells;
    QHash<QString, QSizeF> m_rowMetrics;
    bool m_laidOut = false;
    bool m_unloaded = false;
};
