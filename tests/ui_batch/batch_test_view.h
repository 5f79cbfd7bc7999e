// Stands in for the repair view in the batch tests: owns every member the batch run uses,
// under the view's own names.
#pragma once

#include <QPushButton>
#include <QStringList>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWidget>
#include <atomic>

#include "ui/batch_thread.h"
#include "ui/progress_log.h"
#include "widgets/rich_edit_ctrl_gs.h"

class CBatchTestView : public QWidget {
public:
    CBatchTestView() {
        auto* layout = new QVBoxLayout(this);
        m_list = new QTreeWidget(this);
        m_log = new CProgressLog(this);
        m_guide = new CRichEditCtrlGS(this);
        layout->addWidget(m_list);
        layout->addWidget(m_log);
        layout->addWidget(m_guide);
        // The buttons stay out of the layout, so that showing them leaves the log alone.
        for (QPushButton** button : {&m_btnNext, &m_btnBack, &m_btnStop, &m_btnExit}) {
            *button = new QPushButton(this);
        }
    }

    CBatchViewParts Parts() {
        CBatchViewParts parts;
        parts.view = this;
        parts.list = m_list;
        parts.log = m_log;
        parts.guide = m_guide;
        parts.next = m_btnNext;
        parts.back = m_btnBack;
        parts.stop = m_btnStop;
        parts.exit = m_btnExit;
        parts.abort = &m_bAbort;
        parts.destination = &m_strDestination;
        return parts;
    }

    // The documents of the run, one row each, as the view lists them.
    void List(const QStringList& paths) {
        m_list->clear();
        for (const QString& path : paths) {
            m_list->addTopLevelItem(new QTreeWidgetItem(QStringList{path}));
        }
    }

    QString Log() const { return m_log->Text(); }

    QTreeWidget* m_list = nullptr;
    CProgressLog* m_log = nullptr;
    CRichEditCtrlGS* m_guide = nullptr;
    QPushButton* m_btnNext = nullptr;
    QPushButton* m_btnBack = nullptr;
    QPushButton* m_btnStop = nullptr;
    QPushButton* m_btnExit = nullptr;
    std::atomic<bool> m_bAbort{false};
    QString m_strDestination;
};
