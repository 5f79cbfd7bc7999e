// The program's document: it holds no data. Creating a new one always succeeds; loading and
// storing read and write nothing.
#pragma once

#include <QObject>

class COrdwynForOpenOfficeDoc : public QObject {
    Q_OBJECT

public:
    explicit COrdwynForOpenOfficeDoc(QObject* parent = nullptr);

    bool OnNewDocument();
};
