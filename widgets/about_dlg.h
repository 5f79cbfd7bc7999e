// The About box: banner, application icon, and the product's information on white in blue
// text; the text acts as a link to the product's home page.
#pragma once

#include <QDialog>

class CMyStatic;

class CAboutDlg : public QDialog {
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget* parent = nullptr);

    // The information text: product name, version, rights and the maker's contact lines.
    static QString InformationText();

    CMyStatic* InfoLabel() const { return m_info; }

    static constexpr int kInfoId = 1003;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CMyStatic* m_info = nullptr;  // template control 1003
};
