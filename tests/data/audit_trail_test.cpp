// The audit trail and its sealed days: a chain that a changed, removed or
// inserted entry breaks, an end kept outside the database, seals that name
// the results and averages changed after them, and a chain that goes on in
// a new database after the old one was moved aside or lost.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "data/audit_trail.h"
#include "data/day_digest.h"
#include "data/result_store.h"
#include "data/store_rows.h"
#include "data/trail_check.h"
#include "platform/seams.h"
#include "support/test_files.h"

namespace {

using Status = TrailCheck::Status;

// 2026-03-01, on a clock three hours east of UTC: store_rows' day.
const QDate kDay(2026, 3, 1);
constexpr int kRows = 8000;  // 03:00:00 to 05:13:19 local: two blocks of sequence numbers

// What an intruder does with the database file: any statement, through a
// connection of its own. The guards against the program's own slips go first.
void Tamper(const QString& path, const QString& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  const QByteArray all = "DROP TRIGGER IF EXISTS audit_entries_never_updated;"
                         "DROP TRIGGER IF EXISTS audit_entries_never_deleted;" +
                         sql.toUtf8();
  char* error = nullptr;
  EXPECT_EQ(sqlite3_exec(db, all.constData(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close_v2(db);
}

StoredAverage Average(AveragePeriodKind period, qint64 startUtcMs, qint64 minutes, double co) {
  StoredAverage a;
  a.period = period;
  a.intervalMinutes = 30;
  a.startUtcMs = startUtcMs;
  a.endUtcMs = startUtcMs + minutes * 60000;
  a.startOffset = a.endOffset = 3 * 3600;
  a.count = 1800;
  a.components[0] = {co, 1700, true, 0};
  a.components[1] = {242.5, 1790, true, 1};
  return a;
}

class AuditTrailTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    path_ = QDir(dir_.path()).filePath(QStringLiteral("korvex.db"));
    seams::setClock([this] { return QDateTime::fromMSecsSinceEpoch(now_, Qt::OffsetFromUTC, 3 * 3600); });
  }
  void TearDown() override { seams::resetAll(); }

  void Open() {
    ASSERT_TRUE(store_.open(path_, now_).isWritable());
    QString error;
    ASSERT_TRUE(trail_.open(path_, true, &error)) << error.toStdString();
  }
  void Close() {
    trail_.close();
    store_.close();
  }
  // A day of results and three of its averages, sealed the next day.
  void FillAndSealTheDay() {
    std::vector<Result> rows;
    for (int i = 0; i < kRows; ++i) rows.push_back(store_rows::Row(i));
    ASSERT_EQ(store_.appendBatch(rows).state, ResultStore::AppendState::Committed);
    const qint64 start = store_rows::kStartUtcMs;
    ASSERT_TRUE(store_.storeAverages({Average(AveragePeriodKind::Interval, start, 30, 41.5),
                                      Average(AveragePeriodKind::Interval, start + 1800000, 30, 43.25),
                                      Average(AveragePeriodKind::Day, start - 3 * 3600000, 1440, 42.0)}));
    now_ = store_rows::kStartUtcMs + 86400000;
    EXPECT_EQ(trail_.sealDaysBefore(store_, kDay.addDays(1)), QVector<QDate>{kDay});
  }
  TrailCheck Check() { return checkTrail(path_, TrailCheckScope()); }

  QTemporaryDir dir_;
  QString path_;
  qint64 now_ = store_rows::kStartUtcMs;
  ResultStore store_;
  AuditTrail trail_;
};

TEST_F(AuditTrailTest, AChangedEntryBreaksTheChainAndARecomputedHashIsCaughtByTheNextEntry) {
  Open();
  trail_.setUser(QStringLiteral(u"Иванов"));
  for (int i = 1; i <= 5; ++i) {
    now_ += 60000;
    EXPECT_EQ(trail_.record(AuditKind::SettingChanged, QStringLiteral("Limits/CO"), QStringLiteral("limit"),
                            QString::number(i), QString::number(i + 1)),
              i);
  }
  Close();
  TrailCheck c = Check();
  EXPECT_EQ(c.status, Status::Whole) << c.line.toStdString();
  EXPECT_EQ(c.line, QStringLiteral(u"цепочка цела: 5 записей, 0 дней"));

  // The guards refuse a change made without taking them away first.
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(path_).constData(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "UPDATE audit_entries SET text = 'x' WHERE id = 1", nullptr, nullptr, nullptr),
              SQLITE_CONSTRAINT);
    EXPECT_EQ(sqlite3_exec(db, "DELETE FROM audit_entries WHERE id = 5", nullptr, nullptr, nullptr), SQLITE_CONSTRAINT);
    sqlite3_close_v2(db);
  }

  Tamper(path_, QStringLiteral("UPDATE audit_entries SET after = '500' WHERE id = 3"));
  c = Check();
  EXPECT_EQ(c.status, Status::Broken);
  EXPECT_EQ(c.brokenEntry, 3);
  EXPECT_TRUE(c.line.startsWith(QStringLiteral(u"запись 3 (Изменение настройки, 01.03.2026 03:03:00)"))) << c.line.toStdString();

  // Whoever knows the form recomputes the changed entry's hash: the next
  // entry still names the old one.
  Open();
  AuditEntry changed = trail_.entriesAfter(2, 1).value(0);
  Close();
  ASSERT_EQ(changed.after, QStringLiteral("500"));
  Tamper(path_, QStringLiteral("UPDATE audit_entries SET hash = '%1' WHERE id = 3").arg(QString::fromLatin1(entryHash(changed).toHex())));
  c = Check();
  EXPECT_EQ(c.status, Status::Broken);
  EXPECT_EQ(c.brokenEntry, 3);
  EXPECT_TRUE(c.line.contains(QStringLiteral(u"запись 4 ссылается на другую сумму"))) << c.line.toStdString();
}

TEST_F(AuditTrailTest, EntriesCutOffTheEndAreFoundAgainstTheHeadFileAndAGapInTheMiddleByItself) {
  Open();
  for (int i = 0; i < 4; ++i) trail_.record(AuditKind::Login, QStringLiteral("admin"), QStringLiteral(u"Вход"));
  Close();
  const QString head = chainHeadPath(path_);
  EXPECT_EQ(QFileInfo(head).fileName(), QStringLiteral("korvex-audit.head"));
  const QByteArray headBytes = test_files::readAll(head);

  Tamper(path_, QStringLiteral("DELETE FROM audit_entries WHERE id = 4"));
  TrailCheck c = Check();
  EXPECT_EQ(c.status, Status::Broken);
  EXPECT_EQ(c.brokenEntry, 4);
  EXPECT_TRUE(c.line.startsWith(QStringLiteral(u"записи 4–4 удалены: последняя запись 3"))) << c.line.toStdString();

  // Without the head file the end cannot be checked: that is a break too.
  ASSERT_TRUE(QFile::remove(head));
  c = Check();
  EXPECT_EQ(c.status, Status::Broken);
  EXPECT_TRUE(c.line.startsWith(QStringLiteral(u"нет файла конца цепочки"))) << c.line.toStdString();

  ASSERT_TRUE(test_files::writeAll(head, headBytes));
  Tamper(path_, QStringLiteral("DELETE FROM audit_entries WHERE id = 2"));
  c = Check();
  EXPECT_EQ(c.status, Status::Broken);
  EXPECT_EQ(c.brokenEntry, 2);
  EXPECT_TRUE(c.line.startsWith(QStringLiteral(u"после записи 1 идёт запись 3: записи 2–2 удалены"))) << c.line.toStdString();

  // A trail emptied from the start: entry 1 is missing.
  Tamper(path_, QStringLiteral("DELETE FROM audit_entries WHERE id = 1"));
  c = Check();
  EXPECT_EQ(c.status, Status::Broken);
  EXPECT_EQ(c.brokenEntry, 3);
}

// A program killed at its first start between the first commit and the first
// head: the head file, there from the trail's start, is one commit behind,
// which is no break.
TEST_F(AuditTrailTest, AStartKilledBeforeTheFirstHeadIsNoBreak) {
  Open();
  const QString head = chainHeadPath(path_);
  ASSERT_TRUE(QFile::exists(head));
  const QByteArray begun = test_files::readAll(head);
  trail_.record(AuditKind::Login, QStringLiteral("admin"), QStringLiteral(u"Вход"));
  Close();
  ASSERT_NE(test_files::readAll(head), begun);
  ASSERT_TRUE(test_files::writeAll(head, begun));
  const TrailCheck c = Check();
  EXPECT_EQ(c.status, Status::Whole) << c.line.toStdString();
}

TEST_F(AuditTrailTest, ASealedDayNamesTheResultsAndTheAverageChangedAfterIt) {
  Open();
  FillAndSealTheDay();
  const AuditEntry seal = trail_.sealOf(kDay);
  EXPECT_EQ(seal.kind, AuditKind::DaySealed);
  EXPECT_EQ(seal.text, QStringLiteral(u"День 01.03.2026 опечатан: результатов 8000, средних 3"));
  // Sealed once: the next pass leaves it.
  EXPECT_TRUE(trail_.sealDaysBefore(store_, kDay.addDays(2)).isEmpty());
  Close();
  TrailCheck c = Check();
  EXPECT_EQ(c.status, Status::Whole) << c.line.toStdString();
  EXPECT_EQ(c.line, QStringLiteral(u"цепочка цела: 1 запись, 1 день"));

  const QByteArray clean = test_files::readAll(path_);
  // One value of result 5000, in the second block of 4096 sequence numbers.
  Tamper(path_, QStringLiteral("UPDATE results SET no = 121 WHERE seq = 5000"));
  c = Check();
  EXPECT_EQ(c.status, Status::Broken);
  EXPECT_EQ(c.brokenDay, kDay);
  EXPECT_EQ(c.line, QStringLiteral(u"день 01.03.2026 (печать — запись 1): результаты № 4096–8000 (04:08:15–05:13:19) изменены"));

  ASSERT_TRUE(test_files::writeAll(path_, clean));
  ASSERT_EQ(Check().status, Status::Whole);
  Tamper(path_, QStringLiteral("UPDATE emission_averages SET co_mean = 31.5 WHERE period = 0 AND start_utc_ms = %1")
                    .arg(store_rows::kStartUtcMs + 1800000));
  c = Check();
  EXPECT_EQ(c.status, Status::Broken);
  EXPECT_EQ(c.line, QStringLiteral(u"день 01.03.2026 (печать — запись 1): среднее за 03:30–04:00 (30 мин) изменено"));

  ASSERT_TRUE(test_files::writeAll(path_, clean));
  Tamper(path_, QStringLiteral("DELETE FROM results WHERE seq = 10"));
  c = Check();
  EXPECT_EQ(c.status, Status::Broken);
  EXPECT_TRUE(c.line.endsWith(QStringLiteral(u"результатов 7999, опечатано 8000; первое расхождение: результаты № 1–4095 (03:00:00–04:08:14)")))
      << c.line.toStdString();

  // A result moved into another day changes both.
  ASSERT_TRUE(test_files::writeAll(path_, clean));
  Tamper(path_, QStringLiteral("UPDATE results SET utc_ms = utc_ms + 86400000 WHERE seq = 7999"));
  c = Check();
  EXPECT_EQ(c.status, Status::Broken);
  EXPECT_EQ(c.brokenDay, kDay);
}

// A whole database is checked in one pass over its results; a few days are
// read day by day. Both name the same change.
TEST_F(AuditTrailTest, TheCheckInOnePassNamesWhatTheDayByDayCheckNames) {
  Open();
  constexpr int kDays = 40;
  std::vector<Result> rows;
  for (int d = 0; d < kDays; ++d)
    for (int i = 0; i < 100; ++i) {
      Result r = store_rows::Row(i);
      r.utcMs += qint64(d) * 86400000;
      rows.push_back(r);
    }
  // A late result of the first day, after all the others.
  rows.push_back(store_rows::Row(500));
  ASSERT_EQ(store_.appendBatch(rows).state, ResultStore::AppendState::Committed);
  now_ = store_rows::kStartUtcMs + qint64(kDays) * 86400000;
  EXPECT_EQ(trail_.sealDaysBefore(store_, kDay.addDays(kDays)).size(), kDays);
  Close();
  TrailCheck whole = Check();
  EXPECT_EQ(whole.status, Status::Whole) << whole.line.toStdString();
  EXPECT_EQ(whole.days, kDays);

  Tamper(path_, QStringLiteral("UPDATE results SET o2 = 700 WHERE seq = %1").arg(20 * 100 + 50));
  Tamper(path_, QStringLiteral("UPDATE results SET tg = 1 WHERE seq = %1").arg(kDays * 100 + 1));
  whole = Check();
  TrailCheckScope few;
  few.fromDay = kDay;
  few.toDay = kDay.addDays(25);
  const TrailCheck dayByDay = checkTrail(path_, few);
  EXPECT_EQ(whole.status, Status::Broken);
  EXPECT_EQ(whole.brokenDay, kDay);  // the late result, the first day's
  EXPECT_EQ(whole.line, dayByDay.line);
  EXPECT_EQ(whole.line, QStringLiteral(u"день 01.03.2026 (печать — запись 1): результаты № 1–4001 (03:00:00–03:08:20) изменены"));
  few.fromDay = kDay.addDays(1);
  EXPECT_EQ(checkTrail(path_, few).brokenDay, kDay.addDays(20));
}

TEST_F(AuditTrailTest, AResealCoversWhatTheProgramAddedButNeverAChangedResult) {
  Open();
  FillAndSealTheDay();
  // The report stores an average of the day again, of another length.
  StoredAverage hour = Average(AveragePeriodKind::Interval, store_rows::kStartUtcMs, 60, 42.0);
  hour.intervalMinutes = 60;
  ASSERT_TRUE(store_.storeAverages({hour}));
  TrailCheck c = checkTrail(trail_, store_, TrailCheckScope());
  EXPECT_EQ(c.status, Status::Broken);
  EXPECT_TRUE(c.line.endsWith(QStringLiteral(u"среднее за 03:00–04:00 (60 мин) добавлено"))) << c.line.toStdString();
  QString detail;
  EXPECT_EQ(trail_.resealDay(store_, kDay, QStringLiteral(u"отчёт о выбросах"), &detail), AuditTrail::SealOutcome::Sealed);
  EXPECT_EQ(trail_.sealOf(kDay).text,
            QStringLiteral(u"День 01.03.2026 опечатан заново (отчёт о выбросах): результатов 8000 (было 8000), средних 4 (было 3)"));
  EXPECT_EQ(checkTrail(trail_, store_, TrailCheckScope()).status, Status::Whole);
  EXPECT_EQ(trail_.resealDay(store_, kDay, QStringLiteral(u"отчёт о выбросах")), AuditTrail::SealOutcome::Unchanged);

  // A result of the day taken late (the clock was set back): added.
  Result late = store_rows::Row(kRows + 100);
  ASSERT_EQ(store_.append(late).state, ResultStore::AppendState::Committed);
  EXPECT_EQ(trail_.resealDay(store_, kDay, QStringLiteral(u"результат задним числом")), AuditTrail::SealOutcome::Sealed);
  EXPECT_EQ(checkTrail(trail_, store_, TrailCheckScope()).status, Status::Whole);
  const qint64 sealId = trail_.sealOf(kDay).id;

  // A result changed: no reseal covers it.
  Tamper(path_, QStringLiteral("UPDATE results SET tg = 999 WHERE seq = 2"));
  detail.clear();
  EXPECT_EQ(trail_.resealDay(store_, kDay, QStringLiteral(u"отчёт о выбросах"), &detail), AuditTrail::SealOutcome::Refused);
  EXPECT_EQ(detail, QStringLiteral(u"результаты № 1–4095 (03:00:00–04:08:14) изменены"));
  EXPECT_EQ(trail_.sealOf(kDay).id, sealId);
  EXPECT_EQ(checkTrail(trail_, store_, TrailCheckScope()).status, Status::Broken);
  // A day never sealed is not resealed.
  EXPECT_EQ(trail_.resealDay(store_, kDay.addDays(5), QStringLiteral("x")), AuditTrail::SealOutcome::NotSealed);
}

TEST_F(AuditTrailTest, ANewDatabaseContinuesTheChainOfOneMovedAsideOrLost) {
  Open();
  for (int i = 0; i < 3; ++i) trail_.record(AuditKind::ProgramStarted, QString(), QStringLiteral(u"Запуск"));
  const ChainHead end = trail_.head();
  Close();

  // Damaged: moved aside by the store, the new trail goes on from entry 3.
  ASSERT_TRUE(test_files::writeAll(path_, QByteArray("not a database\n").repeated(500)));
  const ResultStore::OpenResult opened = store_.open(path_, now_);
  ASSERT_EQ(opened.status, ResultStore::OpenStatus::ReplacedCorrupt);
  ASSERT_TRUE(trail_.open(path_, true));
  EXPECT_TRUE(trail_.continuesChain());
  EXPECT_EQ(trail_.recordDatabaseMovedAside(opened.movedTo), 4);
  EXPECT_EQ(trail_.record(AuditKind::ProgramStarted, QString(), QStringLiteral(u"Запуск")), 5);
  const AuditEntry first = trail_.entriesAfter(0, 1).value(0);
  EXPECT_EQ(first.kind, AuditKind::DatabaseMovedAside);
  EXPECT_EQ(first.prevHash, end.hash);
  EXPECT_EQ(first.before, end.text());
  Close();
  TrailCheck c = Check();
  EXPECT_EQ(c.status, Status::Whole) << c.line.toStdString();
  EXPECT_EQ(c.entries, 2);

  // Deleted: the first entry of the next one says the chain goes on.
  ASSERT_TRUE(QFile::remove(path_));
  QFile::remove(path_ + QStringLiteral("-wal"));
  QFile::remove(path_ + QStringLiteral("-shm"));
  Open();
  EXPECT_EQ(trail_.record(AuditKind::ProgramStarted, QString(), QStringLiteral(u"Запуск")), 7);
  const AuditEntry continued = trail_.entriesAfter(0, 1).value(0);
  EXPECT_EQ(continued.id, 6);
  EXPECT_EQ(continued.kind, AuditKind::ChainContinued);
  Close();
  EXPECT_EQ(Check().status, Status::Whole);

  // A forged first entry that claims to continue a chain it does not match.
  Tamper(path_, QStringLiteral("UPDATE audit_entries SET before = '9 %1' WHERE id = 6").arg(QString(64, QLatin1Char('0'))));
  c = Check();
  EXPECT_EQ(c.status, Status::Broken);
  EXPECT_EQ(c.brokenEntry, 6);
}

TEST_F(AuditTrailTest, SecretsNeverReachTheTrail) {
  Open();
  trail_.recordSettingChange(QStringLiteral("Mqtt/Password"), QStringLiteral("old-Secret-1"), QStringLiteral("new-Secret-2"));
  trail_.recordSettingChange(QStringLiteral("Central/Connection"),
                             QStringLiteral("host=db1 user=k password='pg pass-3' dbname=x"),
                             QStringLiteral("postgresql://k:pg-pass-4@db2/x"));
  const QVector<AuditEntry> e = trail_.entriesAfter(0, 10);
  ASSERT_EQ(e.size(), 2);
  EXPECT_EQ(e[0].before, QStringLiteral(u"(скрыто)"));
  EXPECT_EQ(e[0].text, QStringLiteral(u"Mqtt/Password: изменено (значение не записывается)"));
  EXPECT_EQ(e[1].before, QStringLiteral(u"host=db1 user=k password=(скрыто) dbname=x"));
  EXPECT_EQ(e[1].after, QStringLiteral(u"postgresql://k:(скрыто)@db2/x"));
  Close();
  QByteArray all = test_files::readAll(path_) + test_files::readAll(path_ + QStringLiteral("-wal"));
  for (const char* secret : {"Secret-1", "Secret-2", "pass-3", "pass-4"}) EXPECT_FALSE(all.contains(secret)) << secret;
}

TEST_F(AuditTrailTest, AFileThatCannotBeReadIsToldApartFromABrokenTrail) {
  EXPECT_EQ(Check().status, Status::Unreadable);
  ASSERT_TRUE(test_files::writeAll(path_, QByteArray("no database\n").repeated(100)));
  EXPECT_EQ(Check().status, Status::Unreadable);
  // A database of the program from before the trail: nothing to break.
  ASSERT_TRUE(QFile::remove(path_));
  ASSERT_TRUE(store_.open(path_, now_).isWritable());
  store_.close();
  EXPECT_EQ(Check().status, Status::Whole);
}

}  // namespace
