// The drift view's models: a module read announces its own row and nothing else, a
// replacement is inserted, the field table keeps the operator's ticks while the same
// fields are shown again and only restorable fields take a tick.
#include "DriftModels.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace velt::test {
namespace {

// The address goes into the record and again into its device_settings table, so a record compared
// with a module at another address differs in that field as well as in alias or baud rate.
BackupRecord record(const QString& address, const char* alias, int baud) {
    BackupRecord record;
    record.address = address;
    record.status = QStringLiteral("ok");
    record.tables = Json{{"identify", Json::object()},
                         {"device_settings", {{"address", to_std(address)}, {"alias", alias}, {"velt_baudrate", baud}}},
                         {"port", Json::object()},
                         {"compensation", Json::object()}};
    return record;
}

// What a module would answer when read now: the tables of a matching record without identify.
// Called with the same three values as the record, it gives no difference, so a test creates drift
// by changing one argument.
Json current(const QString& address, const char* alias, int baud) {
    Json tables = record(address, alias, baud).tables;
    tables.erase("identify");
    return tables;
}

// Rows 0 and 1 are complete backups. Row 2 has an error status and no tables, which makes it the
// row that must show its error and refuse reads.
std::vector<DriftModule> three_modules() {
    std::vector<DriftModule> modules;
    modules.emplace_back(record(QStringLiteral("0000000a"), "a", 19200));
    modules.emplace_back(record(QStringLiteral("0000000b"), "b", 19200));
    BackupRecord failed;
    failed.address = QStringLiteral("0000000c");
    failed.status = QStringLiteral("error");
    failed.error = QStringLiteral("timed out");
    modules.emplace_back(failed);
    return modules;
}

QString text(const QAbstractItemModel& model, int row, int column, int role = Qt::DisplayRole) {
    return model.index(row, column).data(role).toString();
}

TEST(DriftModuleModelTest, AReadAnnouncesTheRowsOfItsModuleOnly) {
    DriftModuleModel model;
    model.set_modules(three_modules());
    // A replacement read from 0000000b too.
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    // The target address is given in upper case on purpose: the column below shows it in lower
    // case, and the lookup by 0000000b must still find this row. With three rows present, the new
    // one gets index 3.
    EXPECT_EQ(model.append(DriftModule(record(QStringLiteral("0000000a"), "a", 19200), QStringLiteral("0000000B"))),
              3);
    ASSERT_EQ(inserted.size(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 3);
    EXPECT_EQ(text(model, 3, DriftModuleModel::ModuleColumn), QStringLiteral("0000000a → 0000000b"));
    EXPECT_EQ(text(model, 2, DriftModuleModel::DriftColumn), QStringLiteral("Backup failed: timed out"));

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    // Two rows read from 0000000b: row 1 is that module's own record, row 3 the replacement for
    // 0000000a. One read must therefore change both, and the returned rows come in ascending
    // order.
    const std::vector<int> rows = model.change_target(
        QStringLiteral("0000000b"), [](DriftModule& module) { module.read(current(module.target(), "b", 115200)); });
    EXPECT_EQ(rows, (std::vector<int>{1, 3}));
    // Rows 1 and 3 are not neighbours, so each gets its own signal. A single range from 1 to 3
    // would also announce row 2, which did not change.
    ASSERT_EQ(changed.size(), 2);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(changed[i][0].toModelIndex().row(), rows[static_cast<std::size_t>(i)]);
        EXPECT_EQ(changed[i][1].toModelIndex().row(), rows[static_cast<std::size_t>(i)]);
        EXPECT_EQ(changed[i][1].toModelIndex().column(), DriftModuleModel::ColumnCount - 1);
    }
    EXPECT_TRUE(reset.isEmpty());
    // Row 1 was backed up with alias b and 19200 baud and now reads b and 115200, so only the baud
    // rate counts.
    EXPECT_EQ(text(model, 1, DriftModuleModel::DriftColumn), QStringLiteral("1 difference"));
    // The replacement differs in its address too.
    EXPECT_EQ(text(model, 3, DriftModuleModel::DriftColumn), QStringLiteral("3 differences"));
    EXPECT_TRUE(model.index(1, DriftModuleModel::DriftColumn).data(Qt::BackgroundRole).isValid());
    // Row 0 has no current tables yet, so it carries no drift colour even though its backup is
    // complete.
    EXPECT_FALSE(model.index(0, DriftModuleModel::DriftColumn).data(Qt::BackgroundRole).isValid());
    EXPECT_EQ(text(model, 0, DriftModuleModel::DriftColumn), QStringLiteral("Not read yet"));
    // A restore that moved the replacement onto another address: its reads come from there.
    RestorePlan moved;
    moved.new_address = QStringLiteral("0000000e");
    model.change(3, [&](DriftModule& module) { module.restored(moved, {}, current(module.target(), "a", 19200)); });
    // The callbacks do nothing because only the returned rows matter here: row 3 has left 0000000b
    // for 0000000e, and row 1 stays behind alone.
    EXPECT_EQ(model.change_target(QStringLiteral("0000000e"), [](DriftModule&) {}), std::vector<int>{3});
    EXPECT_EQ(model.change_target(QStringLiteral("0000000b"), [](DriftModule&) {}), std::vector<int>{1});
    EXPECT_EQ(text(model, 3, DriftModuleModel::ModuleColumn), QStringLiteral("0000000a → 0000000e"));
    // A record that was not read completely is never read.
    changed.clear();
    // Row 2 does have the address 0000000c, yet the lookup skips it, so the callback does not run
    // and no signal goes out. The spy is cleared first because the calls above may have filled it.
    EXPECT_TRUE(model.change_target(QStringLiteral("0000000c"), [](DriftModule& module) { module.reading(); }).empty());
    EXPECT_TRUE(changed.isEmpty());
}

TEST(DriftFieldModelTest, TicksStayWithTheirFieldsAndOnlyRestorableFieldsTakeOne) {
    // The alias holds markup so that the check on the backup column can prove it is shown as plain
    // characters.
    DriftModule module(record(QStringLiteral("0000000a"), "<b>x</b>", 19200));
    module.read(current(QStringLiteral("0000000a"), "now", 115200));
    DriftFieldModel model;
    model.show(&module, false);
    // Stops here if rows are missing, since the loop reads rows 0 to 2. The module may list more
    // fields than these.
    ASSERT_GE(model.rowCount(), 3);
    struct Expected {
        const char* name;
        const char* restore;
        bool tickable;
    };
    // The address is equal on both sides and belongs to the module itself, so it takes no tick and
    // no colour. Alias (markup against now) and baud rate (19200 against 115200) differ and take
    // both.
    const Expected expected[] = {{"address", "", false}, {"alias", "changed", true}, {"velt_baudrate", "changed", true}};
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        const Expected& want = expected[row];
        EXPECT_EQ(text(model, row, DriftFieldModel::FieldNameColumn), QString::fromUtf8(want.name));
        EXPECT_EQ(bool(model.flags(model.index(row, DriftFieldModel::RestoreColumn)) & Qt::ItemIsUserCheckable),
                  want.tickable);
        EXPECT_EQ(model.index(row, DriftFieldModel::RestoreColumn).data(Qt::CheckStateRole).isValid(), want.tickable);
        EXPECT_EQ(model.index(row, DriftFieldModel::CurrentColumn).data(Qt::BackgroundRole).isValid(), want.tickable);
        EXPECT_FALSE(model.flags(model.index(row, DriftFieldModel::BackupColumn)) & Qt::ItemIsEditable);
    }
    // Values appear as JSON text, which is why a string keeps its quotation marks.
    EXPECT_EQ(text(model, 1, DriftFieldModel::BackupColumn), QStringLiteral("\"<b>x</b>\""));
    EXPECT_EQ(text(model, 1, DriftFieldModel::TableColumn), QStringLiteral("device_settings"));

    model.set_ticked(0, true);  // the address of the module's own record: not restorable
    model.set_ticked(2, true);
    // Of the two calls only the one for row 2 counts. The assertion also guards the access to
    // element 0 in the next line.
    ASSERT_EQ(model.ticked().size(), 1);
    EXPECT_EQ(model.ticked()[0].name(), QStringLiteral("velt_baudrate"));

    // The same module drawn again: the ticks stay, the rows are announced, not reset.
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.show(&module, true);
    EXPECT_EQ(changed.size(), 1);
    EXPECT_TRUE(reset.isEmpty());
    EXPECT_EQ(model.index(2, DriftFieldModel::RestoreColumn).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    // Once the module holds what the backup does, nothing is left to tick.
    module.read(current(QStringLiteral("0000000a"), "<b>x</b>", 19200));
    model.show(&module, true);
    EXPECT_TRUE(model.ticked().empty());
    // Another module: the ticks go, and the rows are new.
    model.set_ticked(1, true);
    DriftModule other(record(QStringLiteral("0000000b"), "b", 19200));
    other.read(current(QStringLiteral("0000000b"), "c", 19200));
    // The spy was created after the first show, so this one reset comes from the change of module,
    // and the two redraws before it caused none.
    model.show(&other, false);
    EXPECT_EQ(reset.size(), 1);
    EXPECT_TRUE(model.ticked().empty());
    // A null module is allowed and empties the table.
    model.show(nullptr, false);
    EXPECT_EQ(model.rowCount(), 0);
}

}  // namespace
}  // namespace velt::test
