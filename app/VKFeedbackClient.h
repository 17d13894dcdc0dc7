#pragma once
// VKFeedbackClient: the support and feedback form and its sending. The form asks for a subject
// (Question, Problem, Feature Request, Other), the sender's name and e-mail address and the
// message, and can carry attachments: the program's settings and the console log of this run,
// both with their secrets taken out first (SecretFilter). Send posts the whole form as JSON to
// the feedback address (https, or http on this machine); a failure is shown in the form and the
// text stays; after a success the form closes and the message-sent handler gets the message.
//
// JSON sent: {"form", "product", "version", "language", "subject", "name", "email", "message",
//             "metadata": {...}, "attachments": [{"name", "content"}]}

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <functional>

class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QListWidget;
class QNetworkAccessManager;
class QPlainTextEdit;
class QPushButton;
class UserDefaults;

class VKFeedbackClient : public QObject
{
    Q_OBJECT
public:
    enum Subject { Question, Problem, FeatureRequest, Other };
    struct Attachment
    {
        QString name;
        QByteArray content;
    };
    struct Message
    {
        QString body;
        QString name;
        QString email;
        QVariantMap metadata;
    };

    explicit VKFeedbackClient(QObject *parent = nullptr);
    ~VKFeedbackClient() override;

    static VKFeedbackClient *shared();

    QUrl serviceAddress() const { return m_serviceAddress; }
    void setServiceAddress(const QUrl &url) { m_serviceAddress = url; }
    QString formIdentifier() const { return m_formIdentifier; }
    void setFormIdentifier(const QString &identifier) { m_formIdentifier = identifier; }
    QString productName() const { return m_productName; }
    void setProductName(const QString &name) { m_productName = name; }
    QList<Subject> subjects() const { return m_subjects; }
    void setSubjects(const QList<Subject> &subjects) { m_subjects = subjects; }
    QStringList languages() const { return m_languages; }
    void setLanguages(const QStringList &languages) { m_languages = languages; }
    QString windowTitle() const { return m_windowTitle; }
    void setWindowTitle(const QString &title);
    bool asksForSubject() const { return m_asksForSubject; }
    void setAsksForSubject(bool asks) { m_asksForSubject = asks; }
    // The text the message starts with.
    QString messageBody() const { return m_messageBody; }
    void setMessageBody(const QString &body);
    QVariantMap metadata() const { return m_metadata; }
    void setMetadata(const QVariantMap &metadata) { m_metadata = metadata; }

    // Called after a message was accepted by the service.
    void setMessageSentHandler(std::function<void(const Message &)> handler) { m_messageSent = std::move(handler); }

    // Attachments: "Settings" (the user's stored settings, secrets taken out) and "Console Log"
    // (this run's log, secrets taken out). Adding one again replaces it.
    void addPreferencesAttachment(UserDefaults *defaults = nullptr);
    void addConsoleLogAttachment();
    QList<Attachment> attachments() const { return m_attachments; }
    void removeAllAttachments();

    // Whether the form can be sent at all (a usable service address).
    bool isConfigured() const;

    // Shows the form (made on first use) over `parent`'s window.
    void presentWindow(QWidget *parent = nullptr);
    QDialog *window();

    // The form's fields (the window is made first).
    QComboBox *subjectField();
    QLineEdit *nameField();
    QLineEdit *emailField();
    QPlainTextEdit *messageField();
    QLabel *statusLabel();
    QPushButton *sendButton();
    QListWidget *attachmentList();

    // Sends the form now; the answer arrives later (sendFinished).
    void send();
    bool isSending() const { return m_sending; }

signals:
    void sendFinished(bool ok);

private:
    void buildWindow();
    void updateAttachmentList();
    QByteArray payload() const;

    QUrl m_serviceAddress;
    QString m_formIdentifier;
    QString m_productName = QStringLiteral("Zemlograf");
    QList<Subject> m_subjects = {Question, Problem, FeatureRequest, Other};
    QStringList m_languages = {QStringLiteral("en"), QStringLiteral("de")};
    QString m_windowTitle;
    bool m_asksForSubject = true;
    QString m_messageBody;
    QVariantMap m_metadata;
    QList<Attachment> m_attachments;
    std::function<void(const Message &)> m_messageSent;
    bool m_sending = false;

    QPointer<QDialog> m_window;
    QComboBox *m_subject = nullptr;
    QLineEdit *m_name = nullptr;
    QLineEdit *m_email = nullptr;
    QPlainTextEdit *m_message = nullptr;
    QListWidget *m_attachmentList = nullptr;
    QLabel *m_status = nullptr;
    QPushButton *m_send = nullptr;
    QNetworkAccessManager *m_network = nullptr;
};
