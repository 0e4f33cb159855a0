// The settings file of publishing: what it keeps, who may read it, and what a
// damaged one gives.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "publish/service_settings.h"
#include "support/test_files.h"

using namespace publish;

namespace {

constexpr auto kGroupOrOther = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
                               QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;

ServiceSettings fullSettings() {
  ServiceSettings s;
  s.site = QStringLiteral("plant-7");
  s.analyzerName = QStringLiteral("boiler-3");
  s.otherNames[1] = QStringLiteral("boiler-5");  // slot 3
  s.mqtt.enabled = true;
  s.mqtt.host = QStringLiteral("broker.example");
  s.mqtt.port = 8884;
  s.mqtt.tls = true;
  s.mqtt.insecure = true;
  s.mqtt.user = QStringLiteral("korvex");
  s.mqtt.password = QStringLiteral(" Mq77 pass, with=signs ");
  s.mqtt.retryMinMs = 250;
  s.central.enabled = true;
  s.central.connection = QStringLiteral("host=db.example dbname=central user=korvex password=Pg-Secret-41");
  s.central.batchSize = 200;
  return s;
}

}  // namespace

TEST(ServiceSettingsTest, FileWithAPasswordIsWrittenForItsOwnerOnlyAndReadsBack) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("korvex-service.ini"));
  // An older file that anyone could read is replaced by a private one.
  ASSERT_TRUE(test_files::writeAll(path, "[Analyzer]\nSite=old\n"));
  ASSERT_TRUE(QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ReadGroup | QFileDevice::ReadOther));

  const ServiceSettings saved = fullSettings();
  QString error;
  ASSERT_TRUE(saveServiceSettings(path, saved, &error)) << error.toStdString();
  EXPECT_EQ(QFile::permissions(path) & kGroupOrOther, QFileDevice::Permissions());
  EXPECT_TRUE(QFile::permissions(path) & QFileDevice::ReadOwner);

  const ServiceSettingsLoad loaded = loadServiceSettings(path);
  EXPECT_EQ(loaded.status, ServiceSettingsStatus::Loaded) << loaded.message().toStdString();
  EXPECT_TRUE(loaded.settings == saved);
  EXPECT_TRUE(loaded.message().isEmpty());
  EXPECT_EQ(loaded.settings.mqtt.password, saved.mqtt.password);

  // Widened by hand afterwards: told at load, password not repeated.
  ASSERT_TRUE(QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ReadOther));
  const ServiceSettingsLoad widened = loadServiceSettings(path);
  EXPECT_EQ(widened.status, ServiceSettingsStatus::Loaded);
  ASSERT_EQ(widened.warnings.size(), 1);
  EXPECT_TRUE(widened.message().contains(QStringLiteral(u"доступен для чтения другим пользователям")));
  EXPECT_FALSE(widened.message().contains(QStringLiteral("Mq77")));
}

TEST(ServiceSettingsTest, DamagedOrWrongFilesGiveAClearMessageAndEnableNothing) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("korvex-service.ini"));

  const ServiceSettingsLoad missing = loadServiceSettings(path);
  EXPECT_EQ(missing.status, ServiceSettingsStatus::Missing);
  EXPECT_FALSE(missing.settings.mqtt.enabled);
  EXPECT_FALSE(missing.message().isEmpty());

  // Binary junk, e.g. a file cut by a crash and filled with zeros.
  QByteArray junk("[Mqtt]\nEnabled=true\nHost=");
  junk.append(QByteArray(64, '\0')).append("\xff\xfe\x01garbage");
  ASSERT_TRUE(test_files::writeAll(path, junk));
  const ServiceSettingsLoad broken = loadServiceSettings(path);
  EXPECT_EQ(broken.status, ServiceSettingsStatus::Broken);
  EXPECT_FALSE(broken.settings.mqtt.enabled);
  EXPECT_TRUE(broken.message().contains(QStringLiteral(u"повреждён")));

  // A directory where the file should be.
  const QString folder = dir.filePath(QStringLiteral("folder.ini"));
  ASSERT_TRUE(QDir().mkpath(folder));
  EXPECT_EQ(loadServiceSettings(folder).status, ServiceSettingsStatus::Unreadable);

  // Wrong values: each named, the parts they break switched off.
  ASSERT_TRUE(test_files::writeAll(path,
                                   "[Analyzer]\nSite=plant/7\nName=boiler-3\n"
                                   "[Mqtt]\nEnabled=maybe\nHost=broker\nPort=abc\nPassword=Hidden-99\n"
                                   "[Central]\nEnabled=true\nConnection=host=db password=Hidden-98 = =\n"));
  const ServiceSettingsLoad bad = loadServiceSettings(path);
  EXPECT_EQ(bad.status, ServiceSettingsStatus::InvalidValues);
  const QString message = bad.message();
  EXPECT_TRUE(message.contains(QStringLiteral("Mqtt/Enabled"))) << message.toStdString();
  EXPECT_TRUE(message.contains(QStringLiteral("Mqtt/Port"))) << message.toStdString();
  EXPECT_TRUE(message.contains(QStringLiteral("Analyzer/Site"))) << message.toStdString();
  EXPECT_TRUE(message.contains(QStringLiteral("Central/Connection"))) << message.toStdString();
  EXPECT_FALSE(message.contains(QStringLiteral("Hidden-9"))) << message.toStdString();
  EXPECT_FALSE(bad.settings.mqtt.enabled);
  EXPECT_FALSE(bad.settings.central.enabled);

  // Saving what cannot work is refused, not written.
  ServiceSettings unusable = fullSettings();
  unusable.analyzerName = QStringLiteral("boiler+3");
  QString error;
  EXPECT_FALSE(saveServiceSettings(path, unusable, &error));
  EXPECT_TRUE(error.contains(QStringLiteral("Analyzer/Name"))) << error.toStdString();
}

TEST(ServiceSettingsTest, ConnectionDescriptionsLeaveThePasswordOut) {
  const QString conninfo = QStringLiteral("host=db.example port=5433 dbname=central user=korvex password=Pg-Secret-41");
  EXPECT_EQ(describeConnection(conninfo), QStringLiteral("host=db.example port=5433 dbname=central user=korvex"));
  EXPECT_TRUE(connectionHasPassword(conninfo));
  const QString uri = QStringLiteral("postgresql://korvex:Pg-Secret-42@db.example/central");
  EXPECT_FALSE(describeConnection(uri).contains(QStringLiteral("Pg-Secret")));
  EXPECT_TRUE(describeConnection(uri).contains(QStringLiteral("db.example")));
  EXPECT_TRUE(connectionHasPassword(uri));
  EXPECT_FALSE(connectionHasPassword(QStringLiteral("host=db dbname=central")));
  // What libpq cannot parse is treated as secret.
  EXPECT_EQ(describeConnection(QStringLiteral("password 'Pg-Secret-43")), QStringLiteral(u"(неверная строка подключения)"));
  EXPECT_TRUE(connectionHasPassword(QStringLiteral("password 'Pg-Secret-43")));
}

TEST(ServiceSettingsTest, AWrongNumberOrAddressSwitchesItsDestinationOffNeverToADefault) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("korvex-service.ini"));
  const QByteArray good = "[Analyzer]\nSite=plant-7\nName=boiler-3\n"
                          "[Mqtt]\nEnabled=true\nHost=127.0.0.1\nPort=1884\n"
                          "[Central]\nEnabled=true\nConnection=host=db dbname=central\n";
  ASSERT_TRUE(test_files::writeAll(path, good));
  const ServiceSettingsLoad fine = loadServiceSettings(path);
  ASSERT_EQ(fine.status, ServiceSettingsStatus::Loaded) << fine.message().toStdString();
  ASSERT_TRUE(fine.settings.mqtt.enabled);
  ASSERT_TRUE(fine.settings.central.enabled);

  // Each wrong value, in a file otherwise as above: its destination off, the
  // other one on, the key named.
  const struct {
    const char* key;
    const char* value;
    bool mqtt;  // the destination it belongs to: MQTT, else the central database
  } wrong[] = {
      {"Mqtt/Port", "99999", true},          {"Mqtt/Port", "-1", true},
      {"Mqtt/Port", "4294967297", true},     {"Mqtt/Port", "0x4961", true},
      {"Mqtt/Port", "1e4", true},            {"Mqtt/Host", "127.0.0.1:1884", true},
      {"Mqtt/Host", "broker example", true}, {"Mqtt/Tls", "yes please", true},
      {"Mqtt/KeepAliveSeconds", "1e3", true}, {"Mqtt/RetryMinMs", "-5", true},
      {"Mqtt/RetryMaxMs", "0x10", true},     {"Central/BatchSize", "1e3", false},
      {"Central/RetryMinMs", "abc", false},  {"Central/RetryMaxMs", "99999999999", false},
  };
  for (const auto& w : wrong) {
    const QString key = QString::fromLatin1(w.key);
    QByteArray text = good;
    const QByteArray section = "[" + key.section(QLatin1Char('/'), 0, 0).toLatin1() + "]\n";
    text.replace(section, section + key.section(QLatin1Char('/'), 1).toLatin1() + "=" + w.value + "\n");
    if (key == QLatin1String("Mqtt/Host")) text.replace("Host=127.0.0.1\n", "");
    if (key == QLatin1String("Mqtt/Port")) text.replace("Port=1884\n", "");
    ASSERT_TRUE(test_files::writeAll(path, text));
    const ServiceSettingsLoad load = loadServiceSettings(path);
    EXPECT_EQ(load.status, ServiceSettingsStatus::InvalidValues) << w.key << "=" << w.value;
    EXPECT_EQ(load.settings.mqtt.enabled, !w.mqtt) << w.key << "=" << w.value;
    EXPECT_EQ(load.settings.central.enabled, w.mqtt) << w.key << "=" << w.value;
    EXPECT_TRUE(load.message().contains(key)) << load.message().toStdString();
  }
}

// The line's further analyzers publish under their own names: the one given,
// or the first one's with "-<slot>"; a name that would break the topics is
// refused and the default used.
TEST(ServiceSettingsTest, EachAnalyzerOfTheLineHasItsOwnNameInTheTopics) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("korvex-service.ini"));
  ASSERT_TRUE(test_files::writeAll(path, "[Analyzer]\nSite=plant-7\nName=boiler-3\nName3=boiler-5\nName4=a/b\n"));
  const ServiceSettingsLoad loaded = loadServiceSettings(path);
  EXPECT_EQ(loaded.status, ServiceSettingsStatus::InvalidValues);
  EXPECT_TRUE(loaded.message().contains(QStringLiteral("Analyzer/Name4")));
  const ServiceSettings& s = loaded.settings;
  EXPECT_EQ(s.nameOf(1), QStringLiteral("boiler-3"));
  EXPECT_EQ(s.nameOf(2), QStringLiteral("boiler-3-2"));
  EXPECT_EQ(s.nameOf(3), QStringLiteral("boiler-5"));
  EXPECT_EQ(s.nameOf(4), QStringLiteral("boiler-3-4"));
  EXPECT_EQ(s.identity(5, 3).name, QStringLiteral("boiler-5"));
  EXPECT_EQ(s.identity(5, 3).address, 5);
}
