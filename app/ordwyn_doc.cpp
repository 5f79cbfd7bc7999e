/*
 * A document with no data; starting a new one always succeeds.
 */
#include "app/ordwyn_doc.h"

COrdwynForOpenOfficeDoc::COrdwynForOpenOfficeDoc(QObject* parent) : QObject(parent) {}

bool COrdwynForOpenOfficeDoc::OnNewDocument() {
    return true;
}
