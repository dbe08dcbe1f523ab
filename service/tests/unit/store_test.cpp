// The store on both backends: every test of StoreTest runs on SQLite and on
// PostgreSQL (skipped, saying why, without DOORLINKD_TEST_POSTGRES).
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

#include "store/connection.h"
#include "store/store.h"
#include "unit/old_schema.h"
#include "unit/sample_card.h"
#include "unit/store_on_each_backend.h"
#include "unit/test_databases.h"
#include "unit/thrown_message.h"
#include "zones/instant_text.h"

namespace doorlinkd {
namespace {

using test::make_card;
using test::make_schema;
using test::TestDatabase;

constexpr int64_t kDayMs = int64_t{24} * 60 * 60 * 1000;

std::string sha256_hex(const std::vector<uint8_t>& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < size; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

Photo make_photo(std::vector<uint8_t> bytes) {
    Photo photo;
    photo.sha256 = sha256_hex(bytes);
    photo.whole = bytes.size() >= 4 && bytes[0] == 0xFF && bytes[1] == 0xD8 &&
                  bytes[bytes.size() - 2] == 0xFF && bytes.back() == 0xD9;
    photo.bytes = std::move(bytes);
    return photo;
}

// A small photo of its own for each seed, with 0x00 bytes in it.
Photo photo_for(int seed) {
    std::vector<uint8_t> bytes = {0xFF, 0xD8, 0x00, 0x00};
    for (int i = 0; i < 64; ++i) bytes.push_back(static_cast<uint8_t>((seed * 31 + i * 7) & 0xFF));
    bytes.push_back(0x00);
    bytes.push_back(0xFF);
    bytes.push_back(0xD9);
    return make_photo(std::move(bytes));
}

IncomingRecord record(const std::string& controller, const std::string& card, const std::string& time,
                      std::optional<Photo> photo = std::nullopt, int kind = 1) {
    IncomingRecord r;
    r.controller = controller;
    r.card = card;
    r.time = time;
    r.kind = kind;
    r.photo = std::move(photo);
    return r;
}

Controller make_controller(const std::string& name, int number) {
    Controller c;
    c.name = name;
    c.address = "192.0.2." + std::to_string(number % 250 + 1);
    c.mac = "0011223344" + std::string(number % 10 < 5 ? "aa" : "bb");
    c.number = number;
    c.longRecords = number % 2 == 1;
    c.photos = number % 3 != 0;
    return c;
}

class StoreTest : public test::StoreOnEachBackend {
protected:
    void TearDown() override {
        store_.reset();
        database_.reset();
    }

    // A connection of its own, for what the store does not offer.
    std::unique_ptr<Connection> raw() { return connector(database_->location())(); }

    std::vector<StoredRecord> all_records() { return store_->records(RecordQuery{}); }
};

// ---- schema

TEST_P(StoreTest, SchemaIsCreatedOnceAndRequired) {
    TestDatabase empty(GetParam());
    auto store = Store::open(empty.location());
    EXPECT_THROW(store->require_schema(), StoreError);
    EXPECT_EQ(message_of([&] { store->require_schema(); }), "the database has no schema; run doorlinkd init");
    EXPECT_EQ(store->initialise(), kSchemaVersion);
    EXPECT_NO_THROW(store->require_schema());
    store->add_controller(make_controller("door-1", 1));
    EXPECT_EQ(store->initialise(), kSchemaVersion);  // again: nothing lost
    EXPECT_NO_THROW(store->require_schema());
    EXPECT_EQ(store->controllers().size(), 1u);
    // One row of version.
    auto rows = connector(empty.location())()->execute("SELECT version FROM schema_version");
    ASSERT_EQ(rows.rows.size(), 1u);
    EXPECT_EQ(rows.rows[0].at(0).integer(), kSchemaVersion);
}

TEST_P(StoreTest, SchemaOfANewerProgramIsRefused) {
    const int newer = kSchemaVersion + 1;
    raw()->execute("UPDATE schema_version SET version = ?", {newer});
    EXPECT_EQ(message_of([&] { store_->require_schema(); }),
              "the database's schema version " + std::to_string(newer) + " is newer than this program's (" +
                  std::to_string(kSchemaVersion) + ")");
    EXPECT_THROW(store_->initialise(), StoreError);
    EXPECT_EQ(raw()->execute("SELECT version FROM schema_version").rows.at(0).at(0).integer(), newer);
}

TEST_P(StoreTest, ASchemaOneDatabaseIsUpgradedWithItsData) {
    TestDatabase old(GetParam());
    {
        auto connection = connector(old.location())();
        make_schema(*connection, 1);
        connection->execute(
            "INSERT INTO controllers (name, address, mac, number, long_records, photos)"
            " VALUES ('door', '192.0.2.1', '001122334455', 1, 0, 1)");
        const Photo photo = photo_for(1);
        connection->execute("INSERT INTO photos (sha256, bytes, size, whole) VALUES (?, ?, ?, 1)",
                            {photo.sha256, photo.bytes, static_cast<int64_t>(photo.bytes.size())});
        connection->execute(
            "INSERT INTO records (controller, card, time, kind, photo_sha256)"
            " VALUES ('door', '00100001', '20240101080000', 1, ?)",
            {photo.sha256});
    }
    auto store = Store::open(old.location());
    EXPECT_EQ(message_of([&] { store->require_schema(); }),
              "the database's schema version 1 is older than this program's (" +
                  std::to_string(kSchemaVersion) + "); run doorlinkd init to upgrade it");
    EXPECT_EQ(store->initialise(), kSchemaVersion);
    EXPECT_NO_THROW(store->require_schema());
    EXPECT_EQ(store->controllers().size(), 1u);
    const auto records = store->records(RecordQuery{});
    ASSERT_EQ(records.size(), 1u);
    ASSERT_TRUE(records[0].photo);
    EXPECT_TRUE(store->photo(records[0].photo->sha256));
    // The old photo is not taken for a pushed one: once its record goes, it goes.
    EXPECT_EQ(store->remove_older_than(store->now_ms() + 1000).photos, 1);
}

// Records stored before the upgrade count as archived by it: a retention
// pass right after keeps them all, whatever their controllers' clocks said.
TEST_P(StoreTest, ASchemaTwoDatabaseKeepsItsRecordsThroughRetention) {
    TestDatabase old(GetParam());
    {
        auto connection = connector(old.location())();
        make_schema(*connection, 2);
        for (const char* time : {"20000101000512", "20240101080000"}) {
            connection->execute(
                "INSERT INTO records (controller, card, time, kind, photo_sha256)"
                " VALUES ('door', '00100001', ?, 1, '')",
                {time});
        }
    }
    auto store = Store::open(old.location());
    EXPECT_EQ(store->initialise(), kSchemaVersion);
    EXPECT_EQ(store->remove_older_than(store->now_ms() - kDayMs).records, 0);
    EXPECT_EQ(store->records(RecordQuery{}).size(), 2u);
    EXPECT_EQ(store->remove_older_than(store->now_ms() + 1000).records, 2);
}

// The controllers of a database from before sites go to the site main, made
// in the zone init is given.
TEST_P(StoreTest, ASchemaThreeDatabaseGetsTheSiteMainInTheZoneGiven) {
    TestDatabase old(GetParam());
    {
        auto connection = connector(old.location())();
        make_schema(*connection, 3);
        connection->execute(
            "INSERT INTO controllers (name, address, mac, number, long_records, photos)"
            " VALUES ('door', '192.0.2.1', '001122334455', 1, 0, 1)");
    }
    auto store = Store::open(old.location());
    EXPECT_THROW(store->initialise("Europe/Nowhere"), Refused);
    EXPECT_THROW(store->require_schema(), StoreError);  // nothing written
    EXPECT_EQ(store->initialise("Europe/Lisbon"), kSchemaVersion);
    const auto sites = store->sites();
    ASSERT_EQ(sites.size(), 1u);
    EXPECT_EQ(sites[0].name, "main");
    EXPECT_EQ(sites[0].zone, "Europe/Lisbon");
    EXPECT_EQ(store->controller("door")->site, "main");
    // Again: the site stays as it was set.
    store->set_site("main", std::string("Europe/Berlin"), std::nullopt);
    EXPECT_EQ(store->initialise("Asia/Tokyo"), kSchemaVersion);
    EXPECT_EQ(store->site("main")->zone, "Europe/Berlin");
}

// The records of a database from before instants get theirs at the
// upgrade, in the zone of their controller's site (the site main's when the
// controller is gone), more than one batch of them.
TEST_P(StoreTest, ASchemaFourDatabaseGetsTheInstantsOfItsRecords) {
    TestDatabase old(GetParam());
    constexpr int kMany = 600;
    {
        auto connection = connector(old.location())();
        make_schema(*connection, 4);
        connection->execute(
            "INSERT INTO sites (name, zone, description) VALUES ('main', 'America/New_York', ''),"
            " ('berlin', 'Europe/Berlin', '')");
        connection->execute(
            "INSERT INTO controllers (name, address, mac, number, long_records, photos, site)"
            " VALUES ('b', '192.0.2.1', '001122334455', 1, 0, 1, 'berlin')");
        connection->execute("BEGIN");
        for (int i = 0; i < kMany; ++i) {
            char time[32];
            std::snprintf(time, sizeof time, "2026120809%02d%02d", i / 60, i % 60);
            connection->execute(
                "INSERT INTO records (controller, card, time, kind, archived) VALUES ('b', '00100001', ?, 1, "
                "1)",
                {std::string(time)});
        }
        connection->execute("COMMIT");
        connection->execute(
            "INSERT INTO records (controller, card, time, kind, archived) VALUES ('gone', '00100002',"
            " '20261208030030', 1, 1), ('b', '00100003', '20260000000000', 1, 1234)");
    }
    auto store = Store::open(old.location());
    EXPECT_EQ(store->initialise("Asia/Tokyo"), kSchemaVersion);
    const auto records = store->records(RecordQuery{});
    ASSERT_EQ(records.size(), static_cast<size_t>(kMany + 2));
    // Berlin's 09:00:00 to 09:09:59 are 08:00:00Z to 08:09:59Z; the gone
    // controller's 03:00:30 in New York is 08:00:30Z.
    for (size_t i = 0; i + 1 < records.size(); ++i) {
        const StoredRecord& r = records[i];
        if (r.controller == "gone") continue;
        EXPECT_EQ(iso_instant(r.stamp.instant),
                  "2026-12-08T08:" + r.time.substr(10, 2) + ":" + r.time.substr(12, 2) + "Z");
        EXPECT_EQ(r.stamp.site, "berlin");
    }
    const auto gone =
        std::find_if(records.begin(), records.end(), [](const auto& r) { return r.controller == "gone"; });
    ASSERT_NE(gone, records.end());
    EXPECT_EQ(iso_instant(gone->stamp.instant), "2026-12-08T08:00:30Z");
    EXPECT_EQ(gone->stamp.site, "");
    EXPECT_EQ(gone->stamp.zone, "America/New_York");
    // At the same instant as Berlin's 09:00:30, and stored later: just before it.
    EXPECT_EQ((gone + 1)->time, "20261208090030");
    const StoredRecord& invalid = records.back();
    EXPECT_EQ(invalid.stamp.localKind, "invalid");
    EXPECT_EQ(invalid.stamp.instant, 1234);  // its archived time
}

// The controllers of a database from before applied revisions apply the
// policy's revision of the upgrade, and its card rows are that revision's.
TEST_P(StoreTest, ASchemaSevenDatabaseKeepsItsCardsAndControllersAtItsRevision) {
    TestDatabase old(GetParam());
    {
        auto connection = connector(old.location())();
        make_schema(*connection, 7);
        connection->execute("INSERT INTO sites (name, zone, description) VALUES ('main', 'UTC', '')");
        connection->execute(
            "INSERT INTO controllers (name, address, mac, number, long_records, photos)"
            " VALUES ('door', '192.0.2.1', '001122334455', 1, 0, 1)");
        connection->execute(
            "INSERT INTO cards (card, serial, password, user_style, open_style, sunday, monday, tuesday,"
            " wednesday, thursday, friday, saturday, extra_cards, controllers)"
            " VALUES ('00100001', '123456', '654321', 1, 2, '', '', '', '', '', '', '', '', 'door')");
        connection->execute("UPDATE policy_revision SET revision = 5");
    }
    auto store = Store::open(old.location());
    EXPECT_EQ(store->initialise(), kSchemaVersion);
    EXPECT_EQ(store->applied_revisions(), (std::map<std::string, int64_t>{{"door", 5}}));
    EXPECT_TRUE(store->verified_states().empty());
    store->put_cards({make_card("00100002")}, true);
    const auto then = store->policy_at(5).policy.cards;
    ASSERT_EQ(then.size(), 1u);
    EXPECT_EQ(then[0].card, "00100001");
    EXPECT_EQ(then[0].controllers, std::vector<std::string>{"door"});
    EXPECT_EQ(store->policy_at(6).policy.cards.at(0).card, "00100002");
}

TEST_P(StoreTest, TwoProcessesInitialiseAtOnce) {
    TestDatabase empty(GetParam());
    auto a = Store::open(empty.location());
    auto b = Store::open(empty.location());
    std::atomic<int> failures{0};
    auto init = [&](Store& store) {
        try {
            if (store.initialise() != kSchemaVersion) ++failures;
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
            ++failures;
        }
    };
    std::thread ta(init, std::ref(*a));
    std::thread tb(init, std::ref(*b));
    ta.join();
    tb.join();
    EXPECT_EQ(failures, 0);
    EXPECT_NO_THROW(a->require_schema());
    EXPECT_EQ(connector(empty.location())()->execute("SELECT version FROM schema_version").rows.size(), 1u);
}

// ---- controllers

TEST_P(StoreTest, ControllersAreAddedOnceByNameAndNumber) {
    store_->add_controller(make_controller("zeta", 3));
    store_->add_controller(make_controller("alpha_1.x", 1));
    store_->add_controller(make_controller("Alpha-2", 2));
    const auto all = store_->controllers();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].name, "Alpha-2");  // byte order on both databases
    EXPECT_EQ(all[1].name, "alpha_1.x");
    EXPECT_EQ(all[2].name, "zeta");

    const Controller expected = make_controller("alpha_1.x", 1);
    auto found = store_->controller("alpha_1.x");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->address, expected.address);
    EXPECT_EQ(found->mac, expected.mac);
    EXPECT_EQ(found->number, 1);
    EXPECT_EQ(found->longRecords, expected.longRecords);
    EXPECT_EQ(found->photos, expected.photos);
    EXPECT_FALSE(store_->controller("nobody"));

    EXPECT_THROW(store_->add_controller(make_controller("zeta", 9)), Refused);
    EXPECT_EQ(message_of([&] { store_->add_controller(make_controller("zeta", 9)); }),
              "a controller named zeta exists already");
    EXPECT_EQ(message_of([&] { store_->add_controller(make_controller("new", 3)); }),
              "controller number 3 is taken by zeta");
    EXPECT_EQ(store_->controllers().size(), 3u);
    EXPECT_EQ(message_of([&] { store_->remove_controller("nobody"); }), "no controller named nobody");
}

TEST_P(StoreTest, AControllerIsLossyAsAddedUntilSetOtherwise) {
    Controller lossy = make_controller("far", 1);
    lossy.lossy = true;
    store_->add_controller(lossy);
    store_->add_controller(make_controller("near", 2));
    EXPECT_TRUE(store_->controller("far")->lossy);
    EXPECT_FALSE(store_->controller("near")->lossy);
    store_->set_lossy("far", false);
    store_->set_lossy("near", true);
    const auto all = store_->controllers();
    EXPECT_FALSE(all.at(0).lossy);
    EXPECT_TRUE(all.at(1).lossy);
    EXPECT_THROW(store_->set_lossy("nobody", true), NotFound);
}

TEST_P(StoreTest, SitesAreAddedSetAndRemovedWhenEmpty) {
    store_->add_site(Site{"lisbon", "Europe/Lisbon", "the warehouse"});
    store_->add_site(Site{"berlin", "Europe/Berlin", ""});
    const auto sites = store_->sites();
    ASSERT_EQ(sites.size(), 3u);
    EXPECT_EQ(sites[0].name, "berlin");
    EXPECT_EQ(sites[1].name, "lisbon");
    EXPECT_EQ(sites[1].description, "the warehouse");
    EXPECT_EQ(sites[2].name, "main");
    EXPECT_EQ(message_of([&] {
                  store_->add_site(Site{"berlin", "UTC", ""});
              }),
              "a site named berlin exists already");
    EXPECT_THROW(store_->add_site(Site{"paris", "Europe/Nowhere", ""}), Refused);
    EXPECT_THROW(store_->add_site(Site{"a b", "UTC", ""}), Refused);
    EXPECT_THROW(store_->add_site(Site{"paris", "UTC", "two\nlines"}), Refused);
    EXPECT_THROW(store_->add_site(Site{"paris", "UTC", std::string(201, 'x')}), Refused);
    EXPECT_FALSE(store_->site("paris"));

    store_->set_site("berlin", std::string("Europe/Paris"), std::nullopt);
    EXPECT_EQ(store_->set_site("berlin", std::nullopt, std::string("the office")).zone, "Europe/Paris");
    EXPECT_EQ(store_->site("berlin")->description, "the office");
    EXPECT_THROW(store_->set_site("berlin", std::string("../etc/passwd"), std::nullopt), Refused);
    EXPECT_EQ(store_->site("berlin")->zone, "Europe/Paris");
    EXPECT_THROW(store_->set_site("paris", std::string("UTC"), std::nullopt), NotFound);

    Controller door = make_controller("door-b", 1);
    door.site = "berlin";
    store_->add_controller(door);
    Controller gate = make_controller("gate-b", 2);
    gate.site = "berlin";
    store_->add_controller(gate);
    gate = make_controller("gate-x", 3);
    gate.site = "paris";
    EXPECT_EQ(message_of([&] { store_->add_controller(gate); }), "no site named paris");
    EXPECT_EQ(store_->controller("door-b")->site, "berlin");
    EXPECT_EQ(message_of([&] { store_->remove_site("berlin"); }),
              "site berlin still has controllers: door-b gate-b");

    EXPECT_THROW(store_->move_controller("door-b", "paris"), NotFound);
    EXPECT_THROW(store_->move_controller("nobody", "lisbon"), NotFound);
    store_->move_controller("door-b", "lisbon");
    store_->move_controller("gate-b", "main");
    EXPECT_EQ(store_->controller("door-b")->site, "lisbon");
    store_->remove_site("berlin");
    EXPECT_FALSE(store_->site("berlin"));
    EXPECT_THROW(store_->remove_site("berlin"), NotFound);
}

TEST_P(StoreTest, ControllerNamedAloneByCardsIsNotRemoved) {
    store_->add_controller(make_controller("c1", 1));
    store_->add_controller(make_controller("c2", 2));
    store_->put_cards({make_card("00100002", {"c1"}), make_card("00100001", {"c1", "c2"}),
                       make_card("00100003"), make_card("00100004", {"c2"}), make_card("00100000", {"c1"})},
                      false);
    store_->import_records({record("c1", "00100002", "20240101120000")});
    const auto before = store_->cards();

    EXPECT_EQ(store_->remove_controller("c1"), (std::vector<std::string>{"00100000", "00100002"}));
    EXPECT_TRUE(store_->controller("c1"));
    EXPECT_EQ(store_->cards(), before);

    // Once no card names it alone it goes, and leaves the others' lists.
    store_->put_cards({make_card("00100002", {"c2"})}, false);
    store_->remove_card("00100000");
    EXPECT_EQ(store_->remove_controller("c1"), std::vector<std::string>{});
    EXPECT_FALSE(store_->controller("c1"));
    EXPECT_EQ(store_->card("00100001")->controllers, std::vector<std::string>{"c2"});
    EXPECT_EQ(store_->card("00100002")->controllers, std::vector<std::string>{"c2"});
    EXPECT_EQ(store_->card("00100003")->controllers, std::vector<std::string>{});
    EXPECT_EQ(store_->card("00100004")->controllers, std::vector<std::string>{"c2"});
    // Its records stay.
    EXPECT_EQ(all_records().size(), 1u);
    // Its number is retired: given again only when asked for.
    const std::vector<RetiredNumber> retired = store_->retired_numbers();
    ASSERT_EQ(retired.size(), 1u);
    EXPECT_EQ(retired[0].number, 1);
    EXPECT_EQ(retired[0].controller, "c1");
    EXPECT_EQ(retired[0].photos, make_controller("c1", 1).photos);
    EXPECT_GT(retired[0].retired, 0);
    EXPECT_EQ(message_of([&] { store_->add_controller(make_controller("c3", 1)); }),
              "controller number 1 was c1's, which was removed: journal files left under number 1 on any "
              "instance would be imported as the records of c3; --reuse-number (\"reuse_number\": true) "
              "takes it all the same");
    EXPECT_FALSE(store_->controller("c3"));
    EXPECT_NO_THROW(store_->add_controller(make_controller("c3", 1), true));
    EXPECT_EQ(store_->controller("c3")->number, 1);
    EXPECT_TRUE(store_->retired_numbers().empty());
}

// ---- cards

TEST_P(StoreTest, CardsRoundTripEveryField) {
    Card full;
    full.card = "25565535";
    full.serial = "000000";
    full.password = "999999";
    full.userStyle = 0;
    full.openStyle = 0;
    full.days = {"0000-2359-01;", "", "0800-1700-01;1800-2000-02;2100-2200-03;", "", "", "", "1200-1300-09;"};
    for (int i = 0; i < 10; ++i) full.extraCards.push_back("0010000" + std::to_string(i));
    full.controllers = {"b-door", "a.door", "c_door"};
    Card plain = make_card("00000001");
    plain.days = {"", "", "", "", "", "", ""};
    plain.openStyle = 1;

    store_->put_cards({full, plain}, false);
    EXPECT_EQ(store_->card("25565535"), full);
    EXPECT_EQ(store_->card("00000001"), plain);
    EXPECT_EQ(store_->cards(), (std::vector<Card>{plain, full}));
    EXPECT_FALSE(store_->card("12345678"));
}

TEST_P(StoreTest, PutCardsAddsUpdatesAndReplaces) {
    store_->put_cards({make_card("00100003"), make_card("00100001"), make_card("00100002")}, false);
    Card changed = make_card("00100002", {"x"});
    changed.password = "111111";
    store_->put_cards({changed, make_card("00100004")}, false);
    auto cards = store_->cards();
    ASSERT_EQ(cards.size(), 4u);
    EXPECT_EQ(cards[0].card, "00100001");
    EXPECT_EQ(cards[1], changed);
    EXPECT_EQ(cards[3].card, "00100004");

    store_->put_cards({make_card("00100004"), make_card("00100009")}, true);
    cards = store_->cards();
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0].card, "00100004");
    EXPECT_EQ(cards[1].card, "00100009");

    EXPECT_TRUE(store_->remove_card("00100004"));
    EXPECT_FALSE(store_->remove_card("00100004"));
    store_->put_cards({}, true);
    EXPECT_TRUE(store_->cards().empty());
}

// ---- records

TEST_P(StoreTest, TheSameBatchTwiceIsStoredOnce) {
    const Photo p1 = photo_for(1);
    const Photo p2 = photo_for(2);
    const std::vector<IncomingRecord> batch = {record("door", "00100001", "20240101080000", p1),
                                               record("door", "00100002", "20240101080100"),
                                               record("door", "00100001", "20240101080200", p2, 2),
                                               record("gate", "00100001", "20240101080000", p1)};
    const ImportCounts first = store_->import_records(batch);
    EXPECT_EQ(first.records, 4);
    EXPECT_EQ(first.photos, 2);
    const ImportCounts second = store_->import_records(batch);
    EXPECT_EQ(second.records, 0);
    EXPECT_EQ(second.photos, 0);
    EXPECT_EQ(all_records().size(), 4u);
    const ImportCounts empty = store_->import_records({});
    EXPECT_EQ(empty.records, 0);
}

TEST_P(StoreTest, APhotoThatComesLaterJoinsItsRecord) {
    const Photo photo = photo_for(7);
    ImportCounts counts = store_->import_records({record("door", "00100001", "20240101080000")});
    EXPECT_EQ(counts.records, 1);
    EXPECT_EQ(counts.photos, 0);
    EXPECT_FALSE(all_records().at(0).photo);

    counts = store_->import_records({record("door", "00100001", "20240101080000", photo)});
    EXPECT_EQ(counts.records, 0);
    EXPECT_EQ(counts.photos, 1);
    auto records = all_records();
    ASSERT_EQ(records.size(), 1u);
    ASSERT_TRUE(records[0].photo);
    EXPECT_EQ(records[0].photo->sha256, photo.sha256);

    // The record again without its photo: the one stored with it.
    counts = store_->import_records({record("door", "00100001", "20240101080000")});
    EXPECT_EQ(counts.records, 0);
    EXPECT_EQ(counts.photos, 0);
    records = all_records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].photo);
}

TEST_P(StoreTest, ARecordWithoutItsPhotoAfterItIsSkipped) {
    const Photo photo = photo_for(8);
    ImportCounts counts = store_->import_records({record("door", "00100001", "20240101080000", photo)});
    EXPECT_EQ(counts.records, 1);
    EXPECT_EQ(counts.photos, 1);
    // In one batch too.
    counts = store_->import_records({record("door", "00100001", "20240101080000"),
                                     record("door", "00100002", "20240101090000"),
                                     record("door", "00100002", "20240101090000", photo_for(9))});
    EXPECT_EQ(counts.records, 1);
    EXPECT_EQ(counts.photos, 1);
    const auto records = all_records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(records[0].photo);
    EXPECT_TRUE(records[1].photo);
}

TEST_P(StoreTest, OnePhotoOfTwoRecordsIsStoredOnce) {
    const Photo photo = photo_for(3);
    const ImportCounts counts = store_->import_records({record("door", "00100001", "20240101080000", photo),
                                                        record("door", "00100002", "20240101080005", photo)});
    EXPECT_EQ(counts.records, 2);
    EXPECT_EQ(counts.photos, 1);
    EXPECT_EQ(raw()->execute("SELECT count(*) FROM photos").rows.at(0).at(0).integer(), 1);
    for (const StoredRecord& r : all_records()) {
        ASSERT_TRUE(r.photo);
        EXPECT_EQ(r.photo->sha256, photo.sha256);
    }
}

TEST_P(StoreTest, PhotoBytesComeBackExactly) {
    std::vector<uint8_t> every;
    for (int round = 0; round < 3; ++round) {
        for (int b = 0; b < 256; ++b) every.push_back(static_cast<uint8_t>(b));
    }
    std::mt19937 random(42);
    std::vector<uint8_t> large = {0xFF, 0xD8};
    for (int i = 0; i < 200000; ++i) large.push_back(static_cast<uint8_t>(random() & 0xFF));
    large.insert(large.end(), {0x00, 0x00, 0xFF, 0xD9});
    const Photo cut = make_photo(every);
    const Photo whole = make_photo(large);
    const Photo empty = make_photo({});
    store_->import_records({record("door", "00100001", "20240101080000", cut),
                            record("door", "00100001", "20240101080001", whole),
                            record("door", "00100001", "20240101080002", empty)});
    for (const Photo* expected : {&cut, &whole, &empty}) {
        const auto stored = store_->photo(expected->sha256);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->sha256, expected->sha256);
        EXPECT_EQ(stored->whole, expected->whole);
        EXPECT_TRUE(stored->bytes == expected->bytes) << "photo of " << expected->bytes.size() << " bytes";
    }
    EXPECT_FALSE(cut.whole);
    EXPECT_TRUE(whole.whole);
    const auto records = all_records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].photo->bytes, static_cast<int64_t>(large.size()));
    EXPECT_TRUE(records[1].photo->whole);
    EXPECT_EQ(records[2].photo->bytes, static_cast<int64_t>(every.size()));
    EXPECT_FALSE(records[2].photo->whole);
    EXPECT_FALSE(store_->photo(std::string(64, '0')));
}

TEST_P(StoreTest, RecordsAreQueriedNewestFirst) {
    const Photo photo = photo_for(5);
    store_->import_records(
        {record("door", "00100001", "20240101080000"), record("door", "00100002", "20240102080000", photo, 3),
         record("gate", "00100001", "20240103080000"), record("gate", "00100002", "20240101080000"),
         // the same second twice: the one stored later first
         record("door", "00100003", "20240104080000"), record("gate", "00100004", "20240104080000")});
    auto times = [](const std::vector<StoredRecord>& records) {
        std::vector<std::string> out;
        for (const auto& r : records) out.push_back(r.controller + "/" + r.card + "/" + r.time);
        return out;
    };
    EXPECT_EQ(times(all_records()),
              (std::vector<std::string>{"gate/00100004/20240104080000", "door/00100003/20240104080000",
                                        "gate/00100001/20240103080000", "door/00100002/20240102080000",
                                        "gate/00100002/20240101080000", "door/00100001/20240101080000"}));
    RecordQuery query;
    query.controller = "door";
    EXPECT_EQ(times(store_->records(query)),
              (std::vector<std::string>{"door/00100003/20240104080000", "door/00100002/20240102080000",
                                        "door/00100001/20240101080000"}));
    query.card = "00100002";
    const auto one = store_->records(query);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].kind, 3);
    ASSERT_TRUE(one[0].photo);
    EXPECT_EQ(one[0].photo->sha256, photo.sha256);
    EXPECT_EQ(one[0].photo->bytes, static_cast<int64_t>(photo.bytes.size()));
    EXPECT_TRUE(one[0].photo->whole);

    query = RecordQuery{};
    query.card = "00100001";
    EXPECT_EQ(times(store_->records(query)),
              (std::vector<std::string>{"gate/00100001/20240103080000", "door/00100001/20240101080000"}));
    query = RecordQuery{};
    query.since.local = "20240103080000";  // at or after
    EXPECT_EQ(store_->records(query).size(), 3u);
    query.limit = 2;
    EXPECT_EQ(times(store_->records(query)),
              (std::vector<std::string>{"gate/00100004/20240104080000", "door/00100003/20240104080000"}));
    query = RecordQuery{};
    query.controller = "nowhere";
    EXPECT_TRUE(store_->records(query).empty());
}

// Two controllers in two zones: their records sort and filter by the
// instants their local times stand for, not by the texts.
TEST_P(StoreTest, RecordsOfTwoZonesSortAndFilterByInstant) {
    store_->add_site(Site{"berlin", "Europe/Berlin", ""});
    store_->add_site(Site{"newyork", "America/New_York", ""});
    Controller b = make_controller("b", 1);
    b.site = "berlin";
    Controller n = make_controller("n", 2);
    n.site = "newyork";
    store_->add_controller(b);
    store_->add_controller(n);
    const int64_t before = store_->now_ms();
    store_->import_records({record("b", "00100001", "20261208090000"),    // 08:00Z
                            record("n", "00100002", "20261208030100"),    // 08:01Z
                            record("b", "00100003", "20261208090200"),    // 08:02Z
                            record("n", "00100004", "20261208030300"),    // 08:03Z
                            record("b", "00100005", "20261025023000"),    // twice: CEST's, 00:30Z
                            record("n", "00100006", "20260308023000"),    // in the gap: its end, 07:00Z
                            record("b", "00100007", "20261399000000")});  // no time: archived now
    const int64_t after = store_->now_ms();
    auto cards = [](const std::vector<StoredRecord>& records) {
        std::vector<std::string> out;
        for (const auto& r : records) out.push_back(r.card.substr(6));
        return out;
    };
    const auto all = all_records();
    EXPECT_EQ(cards(all), (std::vector<std::string>{"07", "04", "03", "02", "01", "05", "06"}));
    const StoredRecord& invalid = all.at(0);
    EXPECT_EQ(invalid.stamp.localKind, "invalid");
    EXPECT_GE(invalid.stamp.instant, before);
    EXPECT_LE(invalid.stamp.instant, after);
    EXPECT_EQ(invalid.time, "20261399000000");  // the controller's text stays
    const StoredRecord& first = all.at(4);
    EXPECT_EQ(iso_instant(first.stamp.instant), "2026-12-08T08:00:00Z");
    EXPECT_EQ(first.stamp.localKind, "exact");
    EXPECT_EQ(first.stamp.site, "berlin");
    EXPECT_EQ(first.stamp.zone, "Europe/Berlin");
    EXPECT_EQ(iso_instant(all.at(5).stamp.instant), "2026-10-25T00:30:00Z");
    EXPECT_EQ(all.at(5).stamp.localKind, "ambiguous");
    EXPECT_EQ(iso_instant(all.at(6).stamp.instant), "2026-03-08T07:00:00Z");
    EXPECT_EQ(all.at(6).stamp.localKind, "nonexistent");
    EXPECT_EQ(all.at(6).stamp.zone, "America/New_York");

    RecordQuery query;
    query.since.instant = parsed_iso_instant("2026-12-08T09:01:00+01:00");
    query.until.instant = parsed_iso_instant("2026-12-08T08:03:00Z");
    EXPECT_EQ(cards(store_->records(query)), (std::vector<std::string>{"03", "02"}));
    EXPECT_EQ(store_->count_records(query), 2);
    // The older form compares the controllers' own texts.
    query = RecordQuery{};
    query.since.local = "20261208030200";
    query.until.local = "20261208090100";
    EXPECT_EQ(cards(store_->records(query)), (std::vector<std::string>{"04", "01"}));
}

TEST_P(StoreTest, AFailedImportLeavesNothing) {
    store_->import_records({record("door", "00100009", "20240101070000")});
    // The second record's time breaks the table's rule: the whole batch goes.
    const Photo photo = photo_for(11);
    EXPECT_THROW(store_->import_records({record("door", "00100001", "20240101080000", photo),
                                         record("door", "00100002", "2024"),
                                         record("door", "00100003", "20240101090000")}),
                 StoreError);
    const auto records = all_records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].card, "00100009");
    EXPECT_FALSE(store_->photo(photo.sha256));
    // The store goes on.
    const ImportCounts counts = store_->import_records({record("door", "00100001", "20240101080000", photo)});
    EXPECT_EQ(counts.records, 1);
    EXPECT_EQ(counts.photos, 1);
}

// ---- leases

TEST_P(StoreTest, LeasesBetweenTwoOwners) {
    EXPECT_FALSE(store_->lease_holder("door"));
    EXPECT_TRUE(store_->take_lease("door", "a", 1));
    EXPECT_FALSE(store_->take_lease("door", "b", 1));
    EXPECT_EQ(store_->lease_holder("door"), "a");
    EXPECT_TRUE(store_->take_lease("gate", "b", 1));  // one lease per controller

    // Renewed for longer: it outlives the first second.
    EXPECT_TRUE(store_->take_lease("door", "a", 4));
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    EXPECT_FALSE(store_->take_lease("door", "b", 1));
    EXPECT_EQ(store_->lease_holder("door"), "a");
    EXPECT_FALSE(store_->lease_holder("gate"));  // expired

    // Expired: another owner takes it.
    EXPECT_TRUE(store_->take_lease("door", "a", 1));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (store_->lease_holder("door") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_FALSE(store_->lease_holder("door"));
    EXPECT_TRUE(store_->take_lease("door", "b", 30));
    EXPECT_FALSE(store_->take_lease("door", "a", 30));
    EXPECT_EQ(store_->lease_holder("door"), "b");

    // Only the owner releases it.
    store_->release_lease("door", "a");
    EXPECT_EQ(store_->lease_holder("door"), "b");
    store_->release_lease("door", "b");
    EXPECT_FALSE(store_->lease_holder("door"));
    EXPECT_TRUE(store_->take_lease("door", "a", 30));
}

// Which sites the live instances serve: each announcement in place of its
// owner's last, every site for one that names none, gone when withdrawn or
// expired.
TEST_P(StoreTest, ServedSitesAreAnnouncedWithdrawnAndExpire) {
    EXPECT_FALSE(store_->served_sites().serves("north"));  // no instance yet
    store_->announce_sites("a", {"north", "east"}, 30);
    store_->announce_sites("a", {"north"}, 30);
    ServedSites served = store_->served_sites();
    EXPECT_TRUE(served.serves("north"));
    EXPECT_FALSE(served.serves("east"));
    EXPECT_FALSE(served.serves("south"));

    store_->announce_sites("b", {}, 30);
    EXPECT_TRUE(store_->served_sites().serves("south"));
    store_->withdraw_sites("b");
    EXPECT_FALSE(store_->served_sites().serves("south"));

    store_->announce_sites("a", {"north"}, 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (store_->served_sites().serves("north") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_FALSE(store_->served_sites().serves("north"));
}

// ---- sync runs

TEST_P(StoreTest, SyncRunsKeepTheirResultsAndDrift) {
    const int64_t first = store_->begin_sync_run("host-1:42", false);
    const int64_t second = store_->begin_sync_run("host-2:7", true);
    EXPECT_GT(second, first);

    SyncResult drift;
    drift.controller = "door";
    drift.status = SyncStatus::Drift;
    drift.cards = 3;
    drift.drift = {Drift{"00100001", "card", std::string("00100001"), std::nullopt},
                   Drift{"00100002", "card", std::nullopt, std::string("00100002")},
                   Drift{"00100003", "monday", std::string(""), std::string("0800-1700-01;")}};
    SyncResult busy;
    busy.controller = "gate";
    busy.status = SyncStatus::Busy;
    busy.message = "held by host-2:7";
    SyncResult inStep;
    inStep.controller = "alpha";
    inStep.status = SyncStatus::InStep;
    inStep.cards = 5000;
    store_->store_sync_result(first, drift);
    store_->store_sync_result(first, busy);
    store_->store_sync_result(first, inStep);
    store_->store_sync_result(second, busy);

    const auto results = store_->sync_results(first);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].controller, "door");
    EXPECT_EQ(results[0].status, SyncStatus::Drift);
    EXPECT_EQ(results[0].cards, 3);
    ASSERT_EQ(results[0].drift.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(results[0].drift[i].card, drift.drift[i].card);
        EXPECT_EQ(results[0].drift[i].field, drift.drift[i].field);
        EXPECT_EQ(results[0].drift[i].database, drift.drift[i].database);
        EXPECT_EQ(results[0].drift[i].controller, drift.drift[i].controller);
    }
    EXPECT_EQ(results[1].controller, "gate");
    EXPECT_EQ(results[1].status, SyncStatus::Busy);
    EXPECT_EQ(results[1].message, "held by host-2:7");
    EXPECT_TRUE(results[1].drift.empty());
    EXPECT_EQ(results[2].status, SyncStatus::InStep);
    EXPECT_EQ(results[2].cards, 5000);
    EXPECT_EQ(store_->sync_results(second).size(), 1u);
    EXPECT_TRUE(store_->sync_results(second + 100).empty());

    // Stored again: replaced.
    drift.status = SyncStatus::Repaired;
    drift.drift.pop_back();
    store_->store_sync_result(first, drift);
    const auto again = store_->sync_results(first);
    ASSERT_EQ(again.size(), 3u);
    EXPECT_EQ(again[2].controller, "door");
    EXPECT_EQ(again[2].status, SyncStatus::Repaired);
    EXPECT_EQ(again[2].drift.size(), 2u);

    EXPECT_THROW(store_->store_sync_result(second + 100, busy), StoreError);  // no such run
}

// ---- many threads

TEST_P(StoreTest, EightThreadsAtOnce) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 15;
    std::atomic<int> errors{0};
    std::atomic<int> stored{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            try {
                for (int round = 0; round < kRounds; ++round) {
                    if (t % 2 == 0) {
                        // Records of a controller of its own, photos shared
                        // with the other importer, which has them in the
                        // opposite order.
                        std::vector<IncomingRecord> batch;
                        for (int n = 0; n < 10; ++n) {
                            const int i = t % 4 == 0 ? n : 9 - n;
                            const std::string time =
                                "202401" + std::to_string(10 + round) + "0800" + std::to_string(10 + i);
                            batch.push_back(record(
                                "door" + std::to_string(t), "00100001", time,
                                i % 2 == 0 ? std::optional<Photo>(photo_for(round * 10 + i)) : std::nullopt));
                        }
                        stored += store_->import_records(batch).records;
                        store_->import_records(batch);  // again: nothing
                        store_->records(RecordQuery{});
                    } else {
                        // Overlapping card sets.
                        std::vector<Card> cards;
                        for (int i = 0; i < 20; ++i) {
                            Card card = make_card("0020" + std::to_string(1000 + (i * 7 + t + round) % 40));
                            card.password = std::to_string(100000 + t * 1000 + round);
                            cards.push_back(card);
                        }
                        store_->put_cards(cards, false);
                        store_->cards();
                        store_->take_lease("door" + std::to_string(t), "owner" + std::to_string(t), 30);
                        store_->lease_holder("door" + std::to_string(t));
                    }
                }
            } catch (const std::exception& error) {
                ++errors;
                ADD_FAILURE() << "thread " << t << ": " << error.what();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(stored, kThreads / 2 * kRounds * 10);
    EXPECT_EQ(all_records().size(), static_cast<size_t>(kThreads / 2 * kRounds * 10));
    EXPECT_LE(store_->cards().size(), 40u);
}

// More callers than the pool's connections (16): they wait their turn.
TEST_P(StoreTest, ManyMoreCallersThanConnections) {
    constexpr int kThreads = 64;
    std::atomic<int> errors{0};
    std::atomic<int> taken{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            try {
                const std::string name = "door" + std::to_string(t);
                for (int round = 0; round < 3; ++round) {
                    if (store_->take_lease(name, "owner", 30)) ++taken;
                    if (store_->lease_holder(name) != "owner") ++errors;
                    store_->controllers();
                }
            } catch (const std::exception& error) {
                ++errors;
                ADD_FAILURE() << error.what();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(errors, 0);
    EXPECT_EQ(taken, kThreads * 3);
    if (GetParam() == "postgresql") {
        const auto rows =
            raw()->execute("SELECT count(*) FROM pg_stat_activity WHERE datname = ?", {database_->name()});
        EXPECT_LE(rows.rows.at(0).at(0).integer(), 16 + 1);  // and this one
    }
}

// ---- events and the outbox

Event make_event(const std::string& controller, const std::string& kind, const std::string& data = "{}") {
    Event event;
    event.controller = controller;
    event.kind = kind;
    event.data = data;
    return event;
}

TEST_P(StoreTest, EventsAndTheirOutboxMessages) {
    const int64_t before = store_->now_ms();
    const auto stored = store_->append_events({make_event("door", "error", R"({"text":"jammed"})"),
                                               make_event("gate", "status", R"({"reachable":false})")});
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_GT(stored[0].id, 0);
    EXPECT_GT(stored[1].id, stored[0].id);
    EXPECT_GE(stored[0].at, before);
    EXPECT_LE(stored[1].at, store_->now_ms());
    EXPECT_EQ(store_->last_event_id(), stored[1].id);

    const auto all = store_->events(0, "", "", 0);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].data, R"({"text":"jammed"})");
    EXPECT_EQ(all[1].at, stored[1].at);
    EXPECT_EQ(store_->events(stored[0].id, "", "", 10).size(), 1u);
    EXPECT_EQ(store_->events(0, "gate", "", 10).at(0).kind, "status");
    EXPECT_TRUE(store_->events(0, "door", "status", 10).empty());
    EXPECT_EQ(store_->events(0, "", "", 1).size(), 1u);

    auto pending = store_->outbox_pending(10);
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].topic, "doorlink/door/event");
    EXPECT_EQ(pending[0].payload, event_json(stored[0]));
    EXPECT_FALSE(pending[0].retained);
    EXPECT_EQ(pending[1].topic, "doorlink/gate/status");
    EXPECT_TRUE(pending[1].retained);
    EXPECT_EQ(store_->outbox_depth(), 2);
    store_->mark_published(pending[0].id);
    EXPECT_EQ(store_->outbox_depth(), 1);
    pending = store_->outbox_pending(10);
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].topic, "doorlink/gate/status");
}

// A reader that follows the events by id misses none while several
// writers append at once.
TEST_P(StoreTest, AReaderAfterTheLastIdMissesNoEvent) {
    constexpr int kWriters = 4;
    constexpr int kEach = 40;
    std::atomic<bool> writing{true};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < kEach; ++i)
                store_->append_events({make_event("door" + std::to_string(w), "error")});
        });
    }
    std::thread all([&] {
        for (auto& writer : writers) writer.join();
        writing = false;
    });
    int64_t last = 0;
    size_t seen = 0;
    for (bool more = true; more;) {
        more = writing;  // once more after the writers end
        for (const Event& event : store_->events(last, "", "", 0)) {
            EXPECT_GT(event.id, last);
            last = event.id;
            ++seen;
        }
    }
    all.join();
    EXPECT_EQ(seen, static_cast<size_t>(kWriters * kEach));
}

TEST_P(StoreTest, NewRecordsAreToldOnce) {
    const Photo photo = photo_for(4);
    store_->import_records({record("door", "00100001", "20240102030405", photo, 2),
                            record("door", "00100002", "20240102030406")});
    auto events = store_->events(0, "", "record", 0);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].controller, "door");
    EXPECT_EQ(events[0].data,
              R"({"card":"00100001","time":"2024-01-02 03:04:05","record_kind":2,"sha256":")" + photo.sha256 +
                  R"(","path":"/api/v1/photos/)" + photo.sha256 +
                  R"(","instant":"2024-01-02T03:04:05Z","site":"","zone":"UTC","local_kind":"exact"})");
    EXPECT_EQ(events[1].data,
              R"({"card":"00100002","time":"2024-01-02 03:04:06","record_kind":1,"sha256":null,"path":null,)"
              R"("instant":"2024-01-02T03:04:06Z","site":"","zone":"UTC","local_kind":"exact"})");
    EXPECT_EQ(store_->outbox_depth(), 2);

    // Again, and with a photo for the record that had none: nothing new to tell.
    store_->import_records({record("door", "00100001", "20240102030405", photo, 2),
                            record("door", "00100002", "20240102030406", photo_for(5))});
    EXPECT_EQ(store_->events(0, "", "", 0).size(), 2u);
}

// ---- commands, tokens, audit

HeardCommand heard(const std::string& id, const std::string& fingerprint, int64_t ageMs = 0) {
    HeardCommand command;
    command.id = id;
    command.controller = "door";
    command.verb = "open";
    command.door = 2;
    command.fingerprint = fingerprint;
    command.answerTopic = "answers/" + id;
    command.correlation = std::string("\0\x01", 2) + id;
    command.ageMs = ageMs;
    return command;
}

TEST_P(StoreTest, ACommandIsStoredOnceRunByTheLeaseHolderAndAnsweredOnce) {
    using Stored = Store::CommandStored;
    EXPECT_EQ(store_->store_command(heard("a", "publish 1"), 10000), Stored::Waiting);
    // The same publish, heard by another instance.
    EXPECT_EQ(store_->store_command(heard("a", "publish 1", 50), 10000), Stored::Copy);
    // Another publish of the id: refused at once, once.
    EXPECT_EQ(store_->store_command(heard("a", "publish 2"), 10000), Stored::Answered);
    EXPECT_EQ(store_->store_command(heard("a", "publish 2"), 10000), Stored::Copy);

    EXPECT_FALSE(store_->claim_command("door", "me"));  // not while the lease is nobody's
    ASSERT_TRUE(store_->take_lease("door", "me", 30));
    EXPECT_EQ(store_->command_controllers("me"), std::vector<std::string>{"door"});
    EXPECT_TRUE(store_->command_controllers("other").empty());
    EXPECT_FALSE(store_->claim_command("door", "other"));
    const auto claimed = store_->claim_command("door", "me");
    ASSERT_TRUE(claimed);
    EXPECT_EQ(claimed->id, "a");
    EXPECT_EQ(claimed->verb, "open");
    EXPECT_EQ(claimed->door, 2);
    EXPECT_GE(claimed->ageMs, 0);
    EXPECT_LT(claimed->ageMs, 10000);
    EXPECT_FALSE(store_->claim_command("door", "me"));  // nothing more waits
    EXPECT_TRUE(store_->command_controllers("me").empty());

    EXPECT_FALSE(store_->answer_command("a", "other", {}));
    EXPECT_TRUE(store_->answer_command("a", "me", {"ok", "", 0}));
    EXPECT_FALSE(store_->answer_command("a", "me", {"failed", "twice", 0}));

    const auto answers = store_->outbox_pending(10);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].topic, "answers/a");
    EXPECT_EQ(answers[0].payload, command_answer("a", "refused", "the id a was seen before"));
    EXPECT_EQ(answers[1].payload, command_answer("a", "ok", ""));
    EXPECT_EQ(answers[1].correlation, std::string("\0\x01"
                                                  "a",
                                                  3));
    EXPECT_FALSE(answers[1].retained);
    const auto audit = store_->audit_entries(0, 10).items;
    ASSERT_EQ(audit.size(), 2u);
    EXPECT_EQ(audit[0].result, "ok");
    EXPECT_EQ(audit[1].result, "refused: the id a was seen before");
    EXPECT_EQ(audit[1].action, "mqtt cmd/open");
    EXPECT_EQ(audit[1].detail, "a");
}

TEST_P(StoreTest, CommandsNobodyWillAnswerAreFoundAndForgottenOnceAnswered) {
    // Waiting 20 s for a controller whose lease nobody holds.
    ASSERT_EQ(store_->store_command(heard("late", "p"), 10000), Store::CommandStored::Waiting);
    ASSERT_EQ(store_->store_command(heard("early", "p", 20000), 10000), Store::CommandStored::Waiting);
    auto stranded = store_->stranded_commands(10000);
    ASSERT_EQ(stranded.size(), 1u);
    EXPECT_EQ(stranded[0].id, "early");
    EXPECT_EQ(stranded[0].runner, "");
    EXPECT_TRUE(store_->answer_command("early", "", {"refused", "expired", 0}));

    // Claimed by an owner that then lost the lease.
    ASSERT_TRUE(store_->take_lease("door", "gone", 30));
    ASSERT_TRUE(store_->claim_command("door", "gone"));
    EXPECT_TRUE(store_->stranded_commands(10000).empty());
    store_->release_lease("door", "gone");
    ASSERT_TRUE(store_->take_lease("door", "next", 30));
    stranded = store_->stranded_commands(10000);
    ASSERT_EQ(stranded.size(), 1u);
    EXPECT_EQ(stranded[0].id, "late");
    EXPECT_EQ(stranded[0].runner, "gone");
    EXPECT_FALSE(store_->claim_command("door", "next"));  // never run again
    EXPECT_TRUE(store_->answer_command("late", "gone", {"failed", "interrupted", 0}));
    EXPECT_TRUE(store_->stranded_commands(10000).empty());

    // Forgotten, an id may come again.
    store_->forget_commands(60000);
    EXPECT_EQ(store_->store_command(heard("early", "q"), 10000), Store::CommandStored::Answered);
    store_->forget_commands(-1);
    EXPECT_EQ(store_->store_command(heard("early", "q"), 10000), Store::CommandStored::Waiting);
}

TEST_P(StoreTest, TokensExpireAndAreRevoked) {
    const int64_t now = store_->now_ms();
    TokenInfo admin{"admin", Role::Admin, 0, std::nullopt};
    TokenInfo old{"old", Role::Viewer, now - 5000, now - 1000};
    TokenInfo ops{"ops@site", Role::Operator, now, now + 3600000};
    store_->add_token(ops, std::string(64, 'c'));
    store_->add_token(admin, std::string(64, 'a'));
    store_->add_token(old, std::string(64, 'b'));
    EXPECT_EQ(message_of([&] { store_->add_token(admin, std::string(64, 'd')); }),
              "a token named admin exists already");

    const auto all = store_->tokens();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].name, "admin");
    EXPECT_GE(all[0].created, now);  // the database's clock
    EXPECT_FALSE(all[0].expires);
    EXPECT_EQ(all[2].name, "ops@site");
    EXPECT_EQ(all[2].expires, now + 3600000);

    const auto found = store_->token_by_hash(std::string(64, 'c'));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "ops@site");
    EXPECT_EQ(found->role, Role::Operator);
    EXPECT_FALSE(store_->token_by_hash(std::string(64, 'b')));  // expired
    EXPECT_FALSE(store_->token_by_hash(std::string(64, 'e')));

    EXPECT_TRUE(store_->revoke_token("ops@site"));
    EXPECT_FALSE(store_->revoke_token("ops@site"));
    EXPECT_FALSE(store_->token_by_hash(std::string(64, 'c')));
    EXPECT_TRUE(store_->token_by_hash(std::string(64, 'a')));
}

TEST_P(StoreTest, AuditIsPagedNewestFirst) {
    for (int i = 0; i < 5; ++i) {
        store_->audit(AuditEntry{0, 0, "cli", "", "token add", "t" + std::to_string(i), "ok", ""});
    }
    const auto page = store_->audit_entries(1, 2);
    EXPECT_EQ(page.total, 5);
    ASSERT_EQ(page.items.size(), 2u);
    EXPECT_EQ(page.items[0].target, "t3");
    EXPECT_EQ(page.items[1].target, "t2");
    EXPECT_GT(page.items[0].id, page.items[1].id);
    EXPECT_GT(page.items[0].time, 0);
    EXPECT_EQ(page.items[0].action, "token add");
    EXPECT_EQ(store_->audit_entries(0, 0).items.size(), 5u);
}

// ---- pages and summaries

TEST_P(StoreTest, CardsPagesSearchAndCount) {
    std::vector<Card> cards;
    for (int i = 0; i < 5000; ++i) {
        Card card = make_card(std::to_string(10000000 + i));
        card.serial = i == 42 ? "a%_b" : "000000";
        if (i % 1000 == 7) card.controllers = {"door7"};
        cards.push_back(card);
    }
    store_->put_cards(cards, false);
    const auto start = std::chrono::steady_clock::now();
    auto page = store_->cards_page("", 10, 3);
    EXPECT_EQ(page.total, 5000);
    ASSERT_EQ(page.items.size(), 3u);
    EXPECT_EQ(page.items[0].card, "10000010");

    page = store_->cards_page("oor7", 1, 1);  // by controller
    EXPECT_EQ(page.total, 5);
    ASSERT_EQ(page.items.size(), 1u);
    EXPECT_EQ(page.items[0].card, "10001007");
    EXPECT_EQ(store_->cards_page("0001234", 0, 10).items.at(0).card, "10001234");  // by number
    // % and _ are the text itself.
    EXPECT_EQ(store_->cards_page("%_", 0, 10).items.at(0).card, "10000042");
    EXPECT_EQ(store_->cards_page("%_", 0, 10).total, 1);
    EXPECT_EQ(store_->cards_page("a%", 0, 10).total, 1);
    EXPECT_EQ(store_->cards_page("x", 0, 10).total, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_P(StoreTest, RecordsUntilOffsetAndCount) {
    std::vector<IncomingRecord> batch;
    for (int day = 10; day < 20; ++day)
        batch.push_back(record("door", "00100001", "202401" + std::to_string(day) + "080000"));
    batch.push_back(record("gate", "00100001", "20240115080000"));
    store_->import_records(batch);
    RecordQuery query;
    query.controller = "door";
    query.since.local = "20240112000000";
    query.until.local = "20240118000000";  // before it
    EXPECT_EQ(store_->count_records(query), 6);
    query.offset = 1;
    query.limit = 2;
    const auto page = store_->records(query);
    ASSERT_EQ(page.size(), 2u);
    EXPECT_EQ(page[0].time, "20240116080000");
    EXPECT_EQ(page[1].time, "20240115080000");
    EXPECT_EQ(store_->count_records(query), 6);  // offset and limit aside
    query.limit = 0;
    EXPECT_EQ(store_->records(query).size(), 5u);
    EXPECT_EQ(store_->count_records(RecordQuery{}), 11);
}

TEST_P(StoreTest, RunsAndEachControllersLatestResults) {
    store_->add_controller(make_controller("door", 1));
    store_->add_controller(make_controller("gate", 2));
    store_->add_controller(make_controller("idle", 3));
    SyncResult drift{
        "door", SyncStatus::Drift, 3, {Drift{"00100001", "card", std::string("00100001"), std::nullopt}}, ""};
    SyncResult busy{"gate", SyncStatus::Busy, 0, {}, "held"};
    const int64_t sync1 = store_->begin_sync_run("a", false);
    store_->store_sync_result(sync1, drift);
    store_->store_sync_result(sync1, busy);
    const int64_t sync2 = store_->begin_sync_run("b", true);
    store_->store_sync_result(sync2, SyncResult{"gate", SyncStatus::InStep, 4, {}, ""});

    const int64_t archive1 = store_->begin_archive_run("a");
    store_->store_archive_result(archive1, ArchiveResult{"door", ArchiveStatus::Done, 7, 2, ""});
    store_->store_archive_result(archive1, ArchiveResult{"gate", ArchiveStatus::Unreachable, 0, 0, "silent"});
    store_->store_archive_result(archive1, ArchiveResult{"door", ArchiveStatus::Done, 9, 3, ""});  // replaces
    const int64_t archive2 = store_->begin_archive_run("b");

    const auto syncs = store_->sync_runs(0, 10);
    EXPECT_EQ(syncs.total, 2);
    ASSERT_EQ(syncs.items.size(), 2u);
    EXPECT_EQ(syncs.items[0].id, sync2);
    EXPECT_TRUE(syncs.items[0].checkOnly);
    EXPECT_EQ(syncs.items[1].controllers, 2);
    EXPECT_EQ(syncs.items[1].drift, 1);
    EXPECT_EQ(syncs.items[1].failed, 1);
    EXPECT_EQ(syncs.items[1].owner, "a");
    EXPECT_EQ(store_->sync_runs(1, 10).items.at(0).id, sync1);

    const auto archives = store_->archive_runs(0, 10);
    EXPECT_EQ(archives.total, 2);
    ASSERT_EQ(archives.items.size(), 2u);
    EXPECT_EQ(archives.items[0].id, archive2);
    EXPECT_EQ(archives.items[0].controllers, 0);
    EXPECT_EQ(archives.items[1].controllers, 2);
    EXPECT_EQ(archives.items[1].records, 9);
    EXPECT_EQ(archives.items[1].photos, 3);
    const auto results = store_->archive_results(archive1);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].controller, "gate");
    EXPECT_EQ(results[0].status, ArchiveStatus::Unreachable);
    EXPECT_EQ(results[0].message, "silent");
    EXPECT_EQ(results[1].records, 9);

    const auto summaries = store_->controller_summaries();
    ASSERT_EQ(summaries.size(), 3u);
    EXPECT_EQ(summaries[0].controller, "door");
    EXPECT_EQ(summaries[0].syncStatus, "drift");
    EXPECT_EQ(summaries[0].drift, 1);
    EXPECT_EQ(summaries[0].lastSync, syncs.items[1].started);
    EXPECT_EQ(summaries[0].archiveStatus, "done");
    EXPECT_EQ(summaries[0].archivedRecords, 9);
    EXPECT_EQ(summaries[0].lastArchive, archives.items[1].started);
    EXPECT_EQ(summaries[1].syncStatus, "in_step");  // the later run's
    EXPECT_EQ(summaries[1].drift, 0);
    EXPECT_EQ(summaries[1].archiveStatus, "unreachable");
    EXPECT_EQ(summaries[2].controller, "idle");
    EXPECT_FALSE(summaries[2].lastSync);
    EXPECT_EQ(summaries[2].syncStatus, "");
    EXPECT_FALSE(summaries[2].lastArchive);
}

// ---- retention and backup

TEST_P(StoreTest, RetentionRemovesOldRowsAndPhotosNothingNames) {
    const Photo oldPhoto = photo_for(1);
    const Photo keptPhoto = photo_for(2);
    const Photo pushed = photo_for(3);
    const Photo pushedLately = photo_for(4);
    store_->import_records({record("door", "00100001", "20240301080000", oldPhoto),
                            record("door", "00100002", "20240101080000", keptPhoto)});
    store_->put_photo(pushed);
    store_->put_photo(pushedLately);
    store_->put_photo(pushed);  // again: as it was
    raw()->execute("UPDATE photos SET pushed = 1000 WHERE sha256 = ?", {pushed.sha256});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the events after the records'
    const auto events =
        store_->append_events({make_event("door", "photo", R"({"sha256":")" + pushed.sha256 + R"("})")});
    store_->audit(AuditEntry{0, 0, "cli", "", "token add", "x", "ok", ""});
    store_->mark_published(store_->outbox_pending(1).at(0).id);  // the first record's
    const int64_t now = store_->now_ms();
    // The second record was archived later (the records' own times say
    // otherwise: retention goes by when they were archived).
    raw()->execute("UPDATE records SET archived = ? WHERE card = '00100002'", {now + 60000});

    // Everything before the pushed photo's event.
    Removed removed = store_->remove_older_than(events[0].at);
    EXPECT_EQ(removed.records, 1);
    EXPECT_EQ(removed.photos, 1);  // the old record's; the pushed one has its event
    EXPECT_EQ(removed.events, 2);  // the records'
    EXPECT_EQ(removed.outbox, 1);
    EXPECT_FALSE(store_->photo(oldPhoto.sha256));
    EXPECT_TRUE(store_->photo(keptPhoto.sha256));
    EXPECT_TRUE(store_->photo(pushed.sha256));

    // Later: the event goes and its photo with it; a photo pushed a moment
    // ago stays for its event to come.
    removed = store_->remove_older_than(now + 1000);
    EXPECT_EQ(removed.records, 0);
    EXPECT_EQ(removed.events, 1);
    EXPECT_EQ(removed.audit, 1);
    EXPECT_EQ(removed.outbox, 0);  // never published
    EXPECT_EQ(removed.photos, 1);
    EXPECT_FALSE(store_->photo(pushed.sha256));
    EXPECT_TRUE(store_->photo(pushedLately.sha256));
    EXPECT_EQ(store_->outbox_depth(), 2);
    EXPECT_EQ(all_records().size(), 1u);
}

// A controller whose clock fell back to 2000 (a power cut) writes records
// of that year until its clock is set: they are kept as long as any
// record archived the same day.
TEST_P(StoreTest, RetentionKeepsRecordsOfAControllerClockThatWasWrong) {
    store_->import_records({record("door", "00100001", "20000101000512", photo_for(1)),
                            record("door", "00100002", "20000101000600")});
    const Removed removed = store_->remove_older_than(store_->now_ms() - kDayMs);
    EXPECT_EQ(removed.records, 0);
    EXPECT_EQ(removed.photos, 0);
    EXPECT_EQ(all_records().size(), 2u);
    EXPECT_TRUE(store_->photo(photo_for(1).sha256));
}

TEST_P(StoreTest, BackupCopiesSqliteAndRefersPostgresToPgDump) {
    store_->add_controller(make_controller("door", 1));
    store_->import_records({record("door", "00100001", "20240101080000", photo_for(1))});
    if (GetParam() == "postgresql") {
        EXPECT_NE(message_of([&] { store_->backup("/tmp/never"); }).find("pg_dump"), std::string::npos);
        return;
    }
    const std::string copy = database_->directory() + "/copy.db";
    store_->backup(copy);
    EXPECT_THROW(store_->backup(copy), Refused);         // never over a file
    store_->add_controller(make_controller("gate", 2));  // after the copy
    auto restored = Store::open("sqlite:" + copy);
    EXPECT_NO_THROW(restored->require_schema());
    ASSERT_EQ(restored->controllers().size(), 1u);
    ASSERT_EQ(restored->records(RecordQuery{}).size(), 1u);
    EXPECT_EQ(restored->photo(photo_for(1).sha256)->bytes, photo_for(1).bytes);
    EXPECT_THROW(store_->backup(database_->directory() + "/no/such/dir.db"), StoreError);
}

INSTANTIATE_TEST_SUITE_P(Databases, StoreTest, ::testing::ValuesIn(test::backends()),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

// ---- opening

TEST(StoreOpen, AnotherFormIsRefused) {
    const std::string message = message_of([] { Store::open("mysql://user:s3cret@host/db"); });
    EXPECT_NE(message.find("sqlite:PATH"), std::string::npos) << message;
    EXPECT_NE(message.find("postgresql://"), std::string::npos) << message;
    EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
    EXPECT_THROW(Store::open("/var/lib/doorlinkd.db"), Refused);
    EXPECT_THROW(Store::open("sqlite:"), Refused);
}

TEST(StoreOpen, ASqliteFileInAMissingDirectoryFails) {
    const std::string message = message_of([] { Store::open("sqlite:/nonexistent-doorlinkd/dir/x.db"); });
    EXPECT_EQ(message,
              "cannot open the SQLite database /nonexistent-doorlinkd/dir/x.db: its directory "
              "/nonexistent-doorlinkd/dir does not exist");
    EXPECT_THROW(Store::open("sqlite:/nonexistent-doorlinkd/dir/x.db"), StoreError);
}

TEST(StoreOpen, AFailedPostgresConnectionNamesNoPassword) {
    for (const std::string& uri :
         {std::string("postgresql://doorlinkd:s3cret@/doorlinkd?host=/nonexistent-doorlinkd"),
          std::string("postgres:///doorlinkd?host=/nonexistent-doorlinkd&password=s3cret&user=x")}) {
        const std::string message = message_of([&] { Store::open(uri); });
        EXPECT_EQ(message.rfind("cannot connect to the PostgreSQL database postgres", 0), 0u) << message;
        EXPECT_NE(message.find("/nonexistent-doorlinkd"), std::string::npos) << message;  // libpq's text
        EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
        EXPECT_NE(message.find("***"), std::string::npos) << message;
        EXPECT_THROW(Store::open(uri), StoreError);
    }
}

TEST(StoreOpen, AMissingPostgresDatabaseFails) {
    const std::string reason = test::unavailable_reason("postgresql");
    if (!reason.empty()) GTEST_SKIP() << reason;
    std::string uri = test::postgres_admin_uri();
    uri.replace(uri.find("/postgres?"), 10, "/doorlinkd_no_such_database?");
    const std::string message = message_of([&] { Store::open(uri); });
    EXPECT_NE(message.find("doorlinkd_no_such_database"), std::string::npos) << message;
    EXPECT_NE(message.find("does not exist"), std::string::npos) << message;
}

// Connections the server dropped (a restart) are replaced, not reported.
TEST(PostgresStore, ConnectionsLostBetweenCallsAreReplaced) {
    const std::string reason = test::unavailable_reason("postgresql");
    if (!reason.empty()) GTEST_SKIP() << reason;
    TestDatabase database("postgresql");
    auto store = Store::open(database.location());
    store->initialise();
    // Several idle connections in the pool.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) threads.emplace_back([&] { store->cards(); });
    for (auto& thread : threads) thread.join();
    store->add_controller(make_controller("door", 1));

    auto admin = connector(test::postgres_admin_uri())();
    const auto ended = admin->execute(
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = ? AND pid <> "
        "pg_backend_pid()",
        {database.name()});
    EXPECT_GE(ended.rows.size(), 1u);
    admin.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    std::vector<Controller> controllers;
    EXPECT_NO_THROW(controllers = store->controllers());
    EXPECT_EQ(controllers.size(), 1u);
    EXPECT_NO_THROW(store->add_controller(make_controller("gate", 2)));
}

// A statement that waits long on a server that answers (here on the rows
// a long import holds until its commit) is not taken for a silent server.
TEST(PostgresStore, ALongLockWaitIsNotCutShort) {
    const std::string reason = test::unavailable_reason("postgresql");
    if (!reason.empty()) GTEST_SKIP() << reason;
    TestDatabase database("postgresql");
    auto store = Store::open(database.location());
    store->initialise();
    store->put_cards({make_card("00100001")}, false);

    auto importer = connector(database.location())();
    importer->begin(true);
    importer->execute("UPDATE cards SET serial = '111111' WHERE card = '00100001'");
    constexpr auto kHeld = std::chrono::milliseconds(5000);  // past the 3 s a silent server gets
    const auto began = std::chrono::steady_clock::now();
    std::string error;
    std::thread writer([&] {
        try {
            store->put_cards({make_card("00100001")}, false);  // waits for the importer's commit
        } catch (const std::exception& e) {
            error = e.what();
        }
    });
    std::this_thread::sleep_for(kHeld);
    importer->commit();
    writer.join();
    EXPECT_EQ(error, "");
    EXPECT_GE(std::chrono::steady_clock::now() - began, kHeld);
    EXPECT_EQ(store->card("00100001")->serial, "123456");  // the writer's, after the importer's
}

// The backends of a PostgreSQL database that wait for a lock.
int64_t lock_waiters(Connection& admin, const std::string& database) {
    return admin
        .execute("SELECT count(*) FROM pg_stat_activity WHERE datname = ? AND wait_event_type = 'Lock'",
                 {database})
        .rows.at(0)
        .at(0)
        .integer();
}

// Retention's photo delete and an import that links a new record to the
// same stored photo, forced to meet: the import waits after its photo step
// (another writer holds the same record uncommitted) while retention runs;
// then that writer gives up and both finish. The photo must stay.
TEST(PostgresStore, RetentionSparesThePhotoOfAnImportUnderWay) {
    const std::string reason = test::unavailable_reason("postgresql");
    if (!reason.empty()) GTEST_SKIP() << reason;
    TestDatabase database("postgresql");
    auto store = Store::open(database.location());
    store->initialise();
    const Photo photo = photo_for(1);
    // An old record: once retention removes it (and its event), nothing
    // names its photo.
    store->import_records({record("door", "00100001", "20240101080000", photo)});
    auto admin = connector(database.location())();
    admin->execute("UPDATE records SET archived = 1000");
    admin->execute("UPDATE events SET at = 1000");

    auto holder = connector(database.location())();
    holder->begin(true);
    holder->execute(
        "INSERT INTO records (controller, card, time, kind, photo_sha256, archived)"
        " VALUES ('gate', '00100002', '20240101090000', 1, ?, 0)",
        {photo.sha256});
    std::string importError, retentionError;
    std::thread importer([&] {
        try {
            store->import_records({record("gate", "00100002", "20240101090000", photo)});
        } catch (const std::exception& e) {
            importError = e.what();
        }
    });
    auto wait_until = [&](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return done();
    };
    EXPECT_TRUE(wait_until([&] { return lock_waiters(*admin, database.name()) == 1; }));
    std::atomic<bool> retentionDone{false};
    std::thread retention([&] {
        try {
            store->remove_older_than(store->now_ms() - 60000);
        } catch (const std::exception& e) {
            retentionError = e.what();
        }
        retentionDone = true;
    });
    // Retention waits for the import, or (were nothing locked) finishes.
    EXPECT_TRUE(wait_until([&] { return retentionDone || lock_waiters(*admin, database.name()) == 2; }));
    holder->rollback();
    importer.join();
    retention.join();
    EXPECT_EQ(importError, "");
    EXPECT_EQ(retentionError, "");
    const auto records = store->records(RecordQuery{});
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].controller, "gate");
    EXPECT_EQ(admin
                  ->execute("SELECT count(*) FROM records r WHERE r.photo_sha256 <> '' AND NOT EXISTS"
                            " (SELECT 1 FROM photos p WHERE p.sha256 = r.photo_sha256)")
                  .rows.at(0)
                  .at(0)
                  .integer(),
              0);
    EXPECT_TRUE(store->photo(photo.sha256));
}

TEST(StoreOpen, LocationsAreRedacted) {
    EXPECT_EQ(redact_location("postgresql://u:p%40ss@h:5432/db?sslmode=require&password=x&user=u"),
              "postgresql://u:***@h:5432/db?sslmode=require&password=***&user=u");
    EXPECT_EQ(redact_location("postgresql://u@h/db"), "postgresql://u@h/db");
    EXPECT_EQ(redact_location("postgresql:///db?host=/tmp/x"), "postgresql:///db?host=/tmp/x");
    EXPECT_EQ(location_secrets("postgresql://u:p%40ss@h/db"), (std::vector<std::string>{"p%40ss", "p@ss"}));
}

// A read-only SQLite file: reads work, a write fails with a clear message
// and changes nothing. Root writes any file, so as root the check runs in a
// child process as the user nobody.
TEST(SqliteStore, AReadOnlyFileRefusesWrites) {
    TestDatabase database("sqlite");
    {
        auto store = Store::open(database.location());
        store->initialise();
        store->add_controller(make_controller("door", 1));
    }
    ASSERT_EQ(chmod(database.name().c_str(), 0444), 0);
    ASSERT_EQ(chmod(database.directory().c_str(), 0777), 0);

    auto check = [&]() -> std::string {  // empty when as expected
        try {
            auto store = Store::open(database.location());
            if (store->controllers().size() != 1) return "the controller cannot be read";
            try {
                store->add_controller(make_controller("gate", 2));
                return "a write succeeded";
            } catch (const StoreError& error) {
                const std::string expected = "the SQLite database " + database.name() +
                                             " cannot be written: attempt to write a readonly database";
                if (error.what() != expected) return std::string("message: ") + error.what();
            }
            if (store->controllers().size() != 1) return "the controllers changed";
        } catch (const std::exception& error) {
            return std::string("unexpected: ") + error.what();
        }
        return "";
    };

    if (geteuid() != 0) {
        EXPECT_EQ(check(), "");
    } else {
        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipe_fds[0]);
            std::string outcome = "cannot become nobody";
            if (setgid(65534) == 0 && setuid(65534) == 0) outcome = check();
            if (write(pipe_fds[1], outcome.data(), outcome.size()) < 0) _exit(2);
            _exit(outcome.empty() ? 0 : 1);
        }
        close(pipe_fds[1]);
        std::string outcome;
        char buffer[512];
        ssize_t n;
        while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0)
            outcome.append(buffer, static_cast<size_t>(n));
        close(pipe_fds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_EQ(outcome, "");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ASSERT_EQ(chmod(database.name().c_str(), 0644), 0);
    auto store = Store::open(database.location());
    const auto controllers = store->controllers();
    ASSERT_EQ(controllers.size(), 1u);
    EXPECT_EQ(controllers[0].name, "door");
}

}  // namespace
}  // namespace doorlinkd
