/*
 * Collects a message, contact details and optional attachments in a form and posts them as JSON to
 * the configured address. Title, message body and attachments are kept in members, so they can be
 * set before the form exists; building it copies them in, and later changes go straight to the
 * widgets. Settings and console text pass through the secret filter before they are stored as
 * attachments. Sending allows one request at a time: success empties and hides the form and then
 * informs listeners, while failure leaves the user's text in place for another try.
 */
#include "app/VKFeedbackClient.h"

#include "platform/ConsoleLog.h"
#include "platform/PropertyList.h"
#include "platform/SecretFilter.h"
#include "platform/UserDefaults.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The titles are for display and translated; what goes to the service is the fixed key from the
// next function. A value outside the enumeration gives an empty title.
QString subjectTitle(VKFeedbackClient::Subject subject)
{
    switch (subject) {
    case VKFeedbackClient::Question: return VKFeedbackClient::tr("Question");
    case VKFeedbackClient::Problem: return VKFeedbackClient::tr("Problem");
    case VKFeedbackClient::FeatureRequest: return VKFeedbackClient::tr("Feature Request");
    case VKFeedbackClient::Other: return VKFeedbackClient::tr("Other");
    }
    return {};
}

// The array is indexed by the number of the Subject value, so its order must match the
// enumeration's. Index 2 gives "feature-request"; -1 or 4 falls back to "other".
const char *subjectKey(int subject)
{
    static const char *keys[] = {"question", "problem", "feature-request", "other"};
    return subject >= 0 && subject < 4 ? keys[subject] : "other";
}

bool isUsableAddress(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    // Plain http only to this machine.
    return url.scheme() == QLatin1String("http") && QHostAddress(url.host()).isLoopback();
}

} // namespace

VKFeedbackClient::VKFeedbackClient(QObject *parent) : QObject(parent) { m_windowTitle = tr("Support and Feedback"); }

VKFeedbackClient::~VKFeedbackClient()
{
    // The shared client goes with the application object, after the widgets were torn down: its
    // window is gone with them then.
    if (!QCoreApplication::closingDown())
        delete m_window;
}

// The first call must come after the application object has been made, as that becomes the parent
// and deletes the client. The static pointer isn't cleared then, so it must not be used
// afterwards.
VKFeedbackClient *VKFeedbackClient::shared()
{
    static VKFeedbackClient *client = new VKFeedbackClient(QCoreApplication::instance());
    return client;
}

bool VKFeedbackClient::isConfigured() const { return isUsableAddress(m_serviceAddress); }

void VKFeedbackClient::setWindowTitle(const QString &title)
{
    m_windowTitle = title;
    if (m_window)
        m_window->setWindowTitle(title);
}

// Replaces the whole text of an open form, including what the user has typed.
void VKFeedbackClient::setMessageBody(const QString &body)
{
    m_messageBody = body;
    if (m_message)
        m_message->setPlainText(body);
}

void VKFeedbackClient::addPreferencesAttachment(UserDefaults *defaults)
{
    UserDefaults *store = defaults ? defaults : UserDefaults::standard();
    // Redacted before it is serialised, so the stored attachment holds only the filtered settings.
    // It is a snapshot: later changes to the settings don't reach it.
    const QVariantMap safe = SecretFilter::redactSettings(store->persistentDomain());
    Error error;
    const QByteArray xml = PropertyList::write(safe, PropertyListFormat::XML, &error);
    // Removing the old entry by name first means that attaching twice leaves one file, with the
    // newer content, at the end of the list.
    m_attachments.removeIf([](const Attachment &a) { return a.name == QLatin1String("Settings.plist"); });
    m_attachments.append({QStringLiteral("Settings.plist"), xml});
    updateAttachmentList();
}

void VKFeedbackClient::addConsoleLogAttachment()
{
    // The filter works on text, so the log's bytes are decoded for it and encoded again for the
    // attachment.
    const QString log = SecretFilter::redactText(QString::fromUtf8(ConsoleLog::shared()->text()));
    m_attachments.removeIf([](const Attachment &a) { return a.name == QLatin1String("Console.log"); });
    m_attachments.append({QStringLiteral("Console.log"), log.toUtf8()});
    updateAttachmentList();
}

void VKFeedbackClient::removeAllAttachments()
{
    m_attachments.clear();
    updateAttachmentList();
}

// Builds the form on the first call and returns the same one afterwards; closing it only hides it.
QDialog *VKFeedbackClient::window()
{
    if (!m_window)
        buildWindow();
    return m_window;
}

// These accessors build the form if needed. The condition is evaluated before the member is read,
// so the pointer returned is the one just created.
QComboBox *VKFeedbackClient::subjectField() { return window() ? m_subject : nullptr; }
QLineEdit *VKFeedbackClient::nameField() { return window() ? m_name : nullptr; }
QLineEdit *VKFeedbackClient::emailField() { return window() ? m_email : nullptr; }
QPlainTextEdit *VKFeedbackClient::messageField() { return window() ? m_message : nullptr; }
QLabel *VKFeedbackClient::statusLabel() { return window() ? m_status : nullptr; }
QPushButton *VKFeedbackClient::sendButton() { return window() ? m_send : nullptr; }
QListWidget *VKFeedbackClient::attachmentList() { return window() ? m_attachmentList : nullptr; }

void VKFeedbackClient::buildWindow()
{
    // Without a parent the form is a window of its own, and the destructor has to delete it.
    m_window = new QDialog(nullptr, Qt::Window);
    m_window->setObjectName(QStringLiteral("feedbackWindow"));
    m_window->setWindowTitle(m_windowTitle);
    auto *layout = new QVBoxLayout(m_window);
    auto *form = new QFormLayout;
    m_subject = new QComboBox(m_window);
    // Each entry carries its Subject as a number beside the translated title, so the payload
    // doesn't depend on the language of the interface.
    for (Subject subject : std::as_const(m_subjects))
        m_subject->addItem(subjectTitle(subject), int(subject));
    m_name = new QLineEdit(m_window);
    m_email = new QLineEdit(m_window);
    m_email->setPlaceholderText(tr("so that we can answer"));
    form->addRow(tr("Subject:"), m_subject);
    form->addRow(tr("Name:"), m_name);
    form->addRow(tr("E-mail:"), m_email);
    layout->addLayout(form);
    m_message = new QPlainTextEdit(m_window);
    m_message->setPlainText(m_messageBody);
    m_message->setMinimumSize(440, 200);
    layout->addWidget(m_message, 1);

    auto *attachRow = new QHBoxLayout;
    m_attachmentList = new QListWidget(m_window);
    m_attachmentList->setMaximumHeight(60);
    auto *attach = new QToolButton(m_window);
    attach->setText(tr("Attach"));
    attach->setPopupMode(QToolButton::InstantPopup);
    auto *menu = new QMenu(attach);
    menu->addAction(tr("Settings"), this, [this] { addPreferencesAttachment(); });
    menu->addAction(tr("Console Log"), this, [this] { addConsoleLogAttachment(); });
    attach->setMenu(menu);
    attachRow->addWidget(m_attachmentList, 1);
    attachRow->addWidget(attach, 0, Qt::AlignTop);
    layout->addLayout(attachRow);

    m_status = new QLabel(m_window);
    m_status->setObjectName(QStringLiteral("feedbackStatus"));
    m_status->setWordWrap(true);
    // Room for a two-line message, so that a failure shown in an open form is never cut.
    m_status->setMinimumHeight(2 * m_status->fontMetrics().lineSpacing() + 4);
    m_status->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(m_status);
    auto *buttons = new QDialogButtonBox(m_window);
    m_send = buttons->addButton(tr("Send"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    // The dialog's accept isn't connected, so pressing Send leaves the form open; it is hidden
    // only once the service has taken the message.
    connect(m_send, &QPushButton::clicked, this, &VKFeedbackClient::send);
    // Cancel only hides the form, so the text and attachments are still there when it opens again.
    connect(buttons, &QDialogButtonBox::rejected, m_window, &QDialog::hide);
    // Shows attachments that were added before the form existed.
    updateAttachmentList();
}

// The list widget is rebuilt from the stored attachments, which are the real record. Before the
// form exists there is nothing to update.
void VKFeedbackClient::updateAttachmentList()
{
    if (!m_attachmentList)
        return;
    m_attachmentList->clear();
    for (const Attachment &attachment : std::as_const(m_attachments))
        m_attachmentList->addItem(attachment.name);
}

void VKFeedbackClient::presentWindow(QWidget *parent)
{
    // Comes first because it creates the widgets used below.
    QDialog *form = window();
    // A hidden subject field keeps its selection, and the payload still sends it.
    m_subject->setVisible(m_asksForSubject);
    // Centres the form over the parent's window: with that centre at (600, 500) and a form of 400
    // by 300, whose own centre is (199, 149), the corner goes to (401, 351).
    if (parent && parent->window())
        form->move(parent->window()->frameGeometry().center() - form->rect().center());
    m_status->clear();
    // A form reopened while a message is still on its way keeps Send disabled until the reply
    // arrives.
    m_send->setEnabled(isConfigured() && !m_sending);
    if (!isConfigured())
        m_status->setText(tr("Feedback can't be sent from this copy of the program: it has no feedback address."));
    form->show();
    form->raise();
    form->activateWindow();
}

// Also works before the form is built: the subject is then "other" and the text fields are empty.
QByteArray VKFeedbackClient::payload() const
{
    QJsonArray attachments;
    // Contents go into JSON as strings, so attachments have to be UTF-8 text; other bytes would
    // not survive the conversion.
    for (const Attachment &attachment : m_attachments)
        attachments.append(QJsonObject{{"name", attachment.name}, {"content", QString::fromUtf8(attachment.content)}});
    // Takes the two-letter start of the locale name: "de_DE" gives "de". A language not in the
    // supported list is replaced by the list's first entry, or by an empty string if the list is
    // empty.
    const QString language = QLocale().name().left(2);
    return QJsonDocument(QJsonObject{
                             {"form", m_formIdentifier},
                             {"product", m_productName},
                             {"version", QCoreApplication::applicationVersion()},
                             {"language", m_languages.contains(language) ? language : m_languages.value(0)},
                             {"subject", QString::fromLatin1(subjectKey(m_subject ? m_subject->currentData().toInt() : int(Other)))},
                             {"name", m_name ? m_name->text() : QString()},
                             {"email", m_email ? m_email->text() : QString()},
                             {"message", m_message ? m_message->toPlainText() : QString()},
                             {"metadata", QJsonObject::fromVariantMap(m_metadata)},
                             {"attachments", attachments},
                         })
        .toJson(QJsonDocument::Compact);
}

void VKFeedbackClient::send()
{
    // Makes sure the widgets exist, since send() may be called without the form ever having been
    // presented.
    window();
    // A second call during a transfer is dropped without a sendFinished signal; the running
    // request will report for itself.
    if (m_sending)
        return;
    if (!isConfigured()) {
        m_status->setText(tr("Feedback can't be sent from this copy of the program: it has no feedback address."));
        emit sendFinished(false);
        return;
    }
    // A message of nothing but spaces and line breaks counts as empty.
    if (m_message->toPlainText().trimmed().isEmpty()) {
        m_status->setText(tr("Please write a message."));
        emit sendFinished(false);
        return;
    }
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    QNetworkRequest request(m_serviceAddress);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // Redirects are followed, but not from https to plain http, so the message doesn't leave an
    // encrypted connection.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    // In milliseconds: a transfer that makes no progress for 30 seconds is aborted and ends in the
    // failure branch below.
    request.setTransferTimeout(30000);
    m_sending = true;
    m_send->setEnabled(false);
    m_status->setText(tr("Sending\u2026"));
    QNetworkReply *reply = m_network->post(request, payload());
    // With this object as context, the handler is disconnected if the client is destroyed before
    // the reply arrives.
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        // Deferred because the reply is still emitting its signal and must outlive this handler.
        reply->deleteLater();
        m_sending = false;
        m_send->setEnabled(true);
        // Gives 0 when no HTTP answer came, for instance on a timeout; the message then uses the
        // network error's text. An answer of 404 is reported by its number.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError || status < 200 || status >= 300) {
            const QString reason = status ? tr("The feedback service answered with status %1.").arg(status) : reply->errorString();
            // The reason is filtered before it is shown. Text, contact details and attachments are
            // left as they are, so the user can press Send again.
            m_status->setText(tr("Your message could not be sent: %1 It is still here; please try again later.")
                                  .arg(SecretFilter::redactText(reason)));
            emit sendFinished(false);
            return;
        }
        // Copied before the fields are cleared, because the handler at the end still needs the
        // text.
        const Message message{m_message->toPlainText(), m_name->text(), m_email->text(), m_metadata};
        m_status->setText(tr("Thank you! Your message was sent."));
        // The message, its stored template and the attachments are emptied; name and e-mail stay
        // filled in for the next message.
        m_message->clear();
        m_messageBody.clear();
        removeAllAttachments();
        m_window->hide();
        emit sendFinished(true);
        // Called last, with the form already reset and hidden, so the handler can set up and
        // present it anew.
        if (m_messageSent)
            m_messageSent(message);
    });
}
