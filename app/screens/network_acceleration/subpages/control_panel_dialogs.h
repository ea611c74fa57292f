#pragma once
// The control panel's dialogs: the proxy mode choice, a refused start or restart,
// the first connection and the referral reward.
#include <QCoro/QCoroTask>
#include <QString>

class QWidget;

namespace ControlPanelDialogs {

// Answers the chosen mode ("tun", "system", "tunfix"), or empty when cancelled.
QCoro::Task<QString> chooseProxyMode(QString current);
QCoro::Task<> showStartFailed(QString text);
// A settings or rule change stopped the proxy and it could not start again:
// error is the start's error key or text.
void showReconnectFailed(const QString &error);
// Shown once, at the first connection whose address lookup answered.
QCoro::Task<> showFirstConnected(QString address);
// Offers the referral page; parent may be gone by the answer.
QCoro::Task<> showReferralReward(QWidget *parent);

} // namespace ControlPanelDialogs
