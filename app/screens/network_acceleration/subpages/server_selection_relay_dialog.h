#pragma once
// The add/edit form of one relay. It closes with the trimmed form (a RelayForm)
// once the required fields are filled, with false on Cancel.
#include "utils/sorvik_manager.h"

#include <QFrame>
#include <QMetaType>
#include <QString>

class QComboBox;
class QLineEdit;

struct RelayForm {
    QString name, parentId, host, port, user, password;
};
Q_DECLARE_METATYPE(RelayForm)

class RelayDialog : public QFrame {
    Q_OBJECT
public:
    RelayDialog(bool editing, const RelayForm &form, const QList<SorvikParentServer> &parents, QWidget *parent = nullptr);

    // The clipboard import: host, port, user name and password from a "socks5://" address.
    void importFromClipboard();
    void save();

Q_SIGNALS:
    void websiteRequested();

private:
    QLineEdit *m_name = nullptr;
    QComboBox *m_parent = nullptr;
    QLineEdit *m_host = nullptr;
    QLineEdit *m_port = nullptr;
    QLineEdit *m_user = nullptr;
    QLineEdit *m_password = nullptr;
    QString m_formParent;
};
