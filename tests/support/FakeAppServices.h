#pragma once
// A stand-in for the application's services in tests of feature windows that list the open
// projects or open a new one, without the application: it makes itself the instance while it
// lives, holds the projects it is given or opens, opens an untitled project on a
// FakeProjectWindow (with a plain widget as its window), answers the active project window the
// test sets, and records what it is asked.

#include "FakeProjectWindow.h"

#include "model/ZMDocument.h"
#include "ui/ZMAppServices.h"

#include <QFileInfo>
#include <QList>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <vector>

class FakeAppServices : public ZMAppServices
{
public:
    FakeAppServices() { setInstance(this); }
    ~FakeAppServices() override
    {
        // The windows go before their documents.
        for (const auto &document : m_opened)
            document->setMainWindowController(nullptr);
        m_windows.clear();
        m_widgets.clear();
        m_opened.clear();
    }

    // Adds a project the test owns to the open ones and tells the listeners.
    void addDocument(ZMDocument *document)
    {
        m_documents << document;
        emit documentAdded(document);
    }
    // Takes a project off the open ones and tells the listeners.
    void removeDocument(ZMDocument *document)
    {
        if (m_documents.removeOne(document))
            emit documentRemoved(document);
    }
    // The stand-in window of a project this opened, else nullptr.
    FakeProjectWindow *windowOf(const ZMDocument *document) const
    {
        for (const auto &window : m_windows)
            if (window->document() == document)
                return window.get();
        return nullptr;
    }

    // What `activeProjectWindow` answers.
    ZMProjectWindow *activeWindow = nullptr;
    // What `installationIdentifier` answers.
    QString identifier = QStringLiteral("00000000-0000-0000-0000-000000000000");

    // What it was asked.
    QList<ZMDocument *> untitledDocuments;
    QStringList shownPreferencesPanes;
    int dropboxClientSetUps = 0;
    QList<Error> presentedErrors;

    QList<ZMDocument *> documents() const override { return m_documents; }
    ZMDocument *openUntitledDocument(Error *error = nullptr) override
    {
        auto document = std::make_unique<ZMDocument>();
        if (!document->initWithType(ZMDocument::TypeIdentifier, error))
            return nullptr;
        auto widget = std::make_unique<QWidget>();
        auto window = std::make_unique<FakeProjectWindow>(document.get(), widget.get());
        document->setMainWindowController(window.get());
        widget->show();
        ZMDocument *opened = document.get();
        m_opened.push_back(std::move(document));
        m_widgets.push_back(std::move(widget));
        m_windows.push_back(std::move(window));
        untitledDocuments << opened;
        addDocument(opened);
        return opened;
    }
    QString displayName(const ZMDocument *document) const override
    {
        if (!document->filePath().isEmpty())
            return QFileInfo(document->filePath()).completeBaseName();
        int number = 0;
        for (ZMDocument *open : m_documents) {
            if (open->filePath().isEmpty())
                ++number;
            if (open == document)
                break;
        }
        return number > 1 ? QStringLiteral("Untitled %1").arg(number) : QStringLiteral("Untitled");
    }
    ZMProjectWindow *activeProjectWindow() const override { return activeWindow; }
    QWidget *showPreferencesPane(const QString &path) override
    {
        shownPreferencesPanes << path;
        return nullptr;
    }
    QString installationIdentifier() override { return identifier; }
    void setupDropboxClient() override { ++dropboxClientSetUps; }
    Error willPresentError(const Error &error) override
    {
        presentedErrors << error;
        return error;
    }

private:
    QList<ZMDocument *> m_documents;
    std::vector<std::unique_ptr<ZMDocument>> m_opened;
    std::vector<std::unique_ptr<QWidget>> m_widgets;
    std::vector<std::unique_ptr<FakeProjectWindow>> m_windows;
};
