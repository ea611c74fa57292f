#pragma once
// The referral page: how the scheme works, the user's code from the backend
// ("referral_get_or_create_code"), copying the code or a share text, and the
// user's referral figures in euros.
#include <QCoro/QCoroTask>
#include <QJsonValue>
#include <QWidget>
#include <optional>

class QVBoxLayout;

class ReferralPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kNarrowBelow = 600;
    static constexpr int kLoadDelayMs = 50;

    explicit ReferralPage(QWidget *parent = nullptr);

    std::optional<QString> code() const { return m_code; }
    bool isLoading() const { return m_loading; }
    bool isGenerating() const { return m_generating; }
    bool isSignedIn() const { return m_signedIn; }
    int discountRate() const { return m_discountRate; }
    double friendSaving() const { return m_friendSaving; }
    double ownEarning() const { return m_ownEarning; }

    // The share text: "@0" in the template is the code, "@1" the link ("@0" in linkTemplate is the code).
    static QString shareText(const QString &textTemplate, const QString &linkTemplate, const QString &code);

    // Whether the shown layout is the narrow one.
    bool isNarrowLayout() const { return m_builtNarrow; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    struct _StepData {
        QString number, title, description;
    };
    struct _StatData {
        QString icon, label, value, name;
        QColor colour;
    };

    QCoro::Task<> _loadData();
    QCoro::Task<> _fetchOrCreateCode();
    QCoro::Task<> _generateOrViewCode();
    void _shareCode();
    void _takeOver(const QJsonValue &reply);

    void build();
    void fill(QVBoxLayout *column);
    QWidget *_buildHowItWorksCard(QWidget *parent);
    QWidget *_buildStepRow(const _StepData &step, QWidget *parent);
    QWidget *_buildStepPairRow(const _StepData &first, const _StepData &second, QWidget *parent);
    QWidget *_buildStepColumn(const _StepData &step, QWidget *parent);
    QWidget *_buildNumberBadge(const QString &number, QWidget *parent);
    QWidget *_buildCodeCard(QWidget *parent);
    QWidget *_buildStatsCard(QWidget *parent);
    QWidget *_buildStatItem(const _StatData &stat, QWidget *parent);
    QWidget *_buildReassuranceCard(QWidget *parent);

    std::optional<QString> m_code;
    bool m_generating = false;
    bool m_loading = false;
    bool m_signedIn = false;
    int m_requestCount = 0;
    int m_usageCount = 0;
    int m_discountRate = 10;
    double m_friendSaving = 0.0;
    double m_ownEarning = 0.0;

    bool m_builtNarrow = false;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_outer = nullptr;
};
