// The Photos application's proxies: the code tables, the selection with and without a peer, and
// the media items' values as the import reads them.
#include "RecordingAutomationPeer.h"

#include "library/PhotosApplication.h"

#include <QThread>

#include <gtest/gtest.h>

namespace {

// Checks what PhotosApplication hands to its callers, both with nothing to answer it and with a
// recording peer that answers from a table of properties. That table is keyed by an object
// specifier and a four-character code, with an empty specifier for the application itself. A
// selection read gives item specifiers, and each item's own values are then looked up under its
// specifier. The code tables need no peer and are read from several threads at once.
TEST(PhotosApplication, CodeTablesUnderConcurrentFirstUse)
{
    // Sized before the threads start: each thread assigns only its own element, so the lists never
    // grow while they are shared.
    QList<QHash<QString, QString>> classes(8), properties(8);
    QList<QThread *> threads;
    for (int i = 0; i < 8; ++i)
        threads << QThread::create([&, i] {
            classes[i] = PhotosApplication::classNamesForCodes();
            properties[i] = PhotosApplication::codesForPropertyNames();
        });
    // Started only after all eight exist, so that the first calls to the tables overlap as far as
    // possible.
    for (QThread *thread : threads)
        thread->start();
    for (QThread *thread : threads) {
        // The results are read only after every wait, and a QThread must have finished before it
        // is deleted.
        thread->wait();
        delete thread;
    }
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(classes[i], classes[0]);
        EXPECT_EQ(properties[i], properties[0]);
    }
    EXPECT_EQ(classes[0].size(), 6);
    EXPECT_EQ(classes[0].value("IPmi"), QStringLiteral("PhotosMediaItem"));
    EXPECT_EQ(classes[0].value("capp"), QStringLiteral("PhotosApplication"));
    EXPECT_EQ(properties[0].value("id"), QStringLiteral("ID  ")); // two spaces
    EXPECT_EQ(properties[0].value("location"), QStringLiteral("IPlo"));
    EXPECT_EQ(properties[0].value("objectDescription"), QStringLiteral("IPde"));
}

TEST(PhotosApplication, WithoutAPeerThereIsNoSelection)
{
    PhotosApplication photos;
    EXPECT_FALSE(photos.selection());
    EXPECT_EQ(photos.lastError().code(), VKAutomation::NotAvailable);
    EXPECT_TRUE(photos.name().isEmpty());
    // Filled beforehand so that the check below proves the call clears the text, not merely that
    // it leaves it alone.
    QString running = QStringLiteral("stale");
    EXPECT_FALSE(VKAutomation::checkAndPromptForPermissionToAutomate(PhotosApplication::BundleIdentifier, &running));
    EXPECT_TRUE(running.isEmpty());
}

TEST(PhotosApplication, SelectionAndMediaItemsThroughAPeer)
{
    AutomationPeerScope scope;
    // A reference into the peer's table: the edits further down change what the same photos object
    // reads next.
    auto &props = scope.peer->properties;
    props[{"", "pnam"}] = QStringLiteral("Photos");
    props[{"", "selc"}] = QVariantList{"IPmi id A", "IPmi id B", "IPmi id C"};
    props[{"IPmi id A", "ID  "}] = QStringLiteral("A/L0/001");
    props[{"IPmi id A", "IPkw"}] = QStringList{"Beach", "Sun"};
    props[{"IPmi id A", "IPlo"}] = QVariantList{48.5, 2.25};
    props[{"IPmi id B", "IPlo"}] = QVariantList{48.5};
    props[{"IPmi id C", "IPlo"}] = QVariantList{QStringLiteral("48.5"), 2.25};
    PhotosApplication photos;
    EXPECT_EQ(photos.name(), QStringLiteral("Photos"));
    const auto selection = photos.selection();
    ASSERT_TRUE(selection);
    ASSERT_EQ(selection->size(), 3);
    EXPECT_EQ((*selection)[0].id(), QStringLiteral("A/L0/001"));
    EXPECT_EQ((*selection)[0].keywords(), (QStringList{"Beach", "Sun"}));
    EXPECT_EQ((*selection)[0].location(), std::make_pair(48.5, 2.25));
    EXPECT_FALSE((*selection)[1].location()); // not two numbers: no position
    EXPECT_FALSE((*selection)[2].location());
    EXPECT_EQ(scope.peer->events().first().eventID, QStringLiteral("getd"));

    // An empty list is a selection with nothing in it, while a missing property is a failed read
    // with an error code.
    props[{"", "selc"}] = QVariantList{};
    ASSERT_TRUE(photos.selection());
    EXPECT_TRUE(photos.selection()->isEmpty());
    props.remove({"", "selc"});
    EXPECT_FALSE(photos.selection());
    EXPECT_EQ(photos.lastError().code(), -1728);
}

} // namespace
