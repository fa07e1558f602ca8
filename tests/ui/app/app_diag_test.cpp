// The diagnostics package's view of the window, taken on the UI thread: the
// built editors in their list order with their records after get_params(),
// the side list's records (each live record copied once), the normalisation
// rows, and copies that later edits do not reach.
#include "ui/app/app_diag.h"
#include "ui/app/app_access.h"
#include "ui/app/page_fakes.h"

#include "card_window_fixture.h"
#include "modules/diag/version_text.h"
#include "modules/service/call.h"
#include "support/fake_service.h"

#include <gtest/gtest.h>

using namespace ovx;
using namespace ovx::test;

namespace {

QByteArray cards_json(std::initializer_list<Json> cards)
{
    Json a = Json::array();
    for (const Json& c : cards)
        a.push_back(c);
    return QByteArray::fromStdString(json_dump(a, JsonStyle::compact()));
}

// A normalisation page that offers its rows to the diagnostics.
class RowsPage : public QuietNormPage {
public:
    using QuietNormPage::QuietNormPage;
    std::vector<asset_normalize::NormRowFacts> diag_rows() const override
    {
        asset_normalize::NormRowFacts a{"/home/zs/a", true, Json{{"w", 1080}, {"h", 1920}, {"fps", 30.0}}, "未检查"};
        asset_normalize::NormRowFacts gone;
        gone.complete = false;
        asset_normalize::NormRowFacts b{"/home/zs/b", true, Json{{"w", 720}, {"h", 1280}, {"fps", 25.0}}, std::nullopt};
        return {a, gone, b};
    }
};

}  // namespace

TEST(AppDiagSnapshot, EditorsSideListAndCopies)
{
    CardWindow f;
    Json a = make_card("a1", "A");
    Json b = make_card("b1", "B");
    b["enabled"] = false;
    Json c = make_card("c1", "C");
    f.write("halvane_cards.json", cards_json({a, b, c}));
    HalvaneApp& w = f.start();
    ASSERT_EQ(f.items().size(), 3);
    w._ensure_card(f.items()[2]);
    ASSERT_EQ(AppAccess::state(w).cards.card_widgets.size(), 2);
    FakeEditor* ea = f.editor_of(f.items()[0]);
    FakeEditor* ec = f.editor_of(f.items()[2]);
    ASSERT_TRUE(ea && ec);
    ec->params_fail = true;
    const int calls_before = ea->params_calls;

    const diag::DiagSnapshot s = diag_snapshot(w);
    EXPECT_EQ(ea->params_calls, calls_before + 1);  // get_params() ran for the built editor
    ASSERT_EQ(s.editors.size(), 2u);
    EXPECT_EQ(s.editors[0].enabled, std::optional<bool>(true));
    ASSERT_TRUE(s.editors[0].record);
    EXPECT_TRUE(s.editors[0].params_error.isEmpty());
    EXPECT_EQ(s.editors[0].record->at("product"), "A");
    EXPECT_EQ(s.editors[0].record->at("tracks")[0].at("clips").size(), 2u);  // an editor's record is whole
    EXPECT_EQ(s.editors[1].params_error, QStringLiteral("widgets gone"));
    ASSERT_TRUE(s.editors[1].record);  // the record as it stood
    EXPECT_EQ(s.editors[1].record->at("product"), "C");

    ASSERT_EQ(s.list_entries.size(), 3u);
    EXPECT_EQ(s.list_entries[0].identity, s.editors[0].identity);
    EXPECT_EQ(s.list_entries[0].record, s.editors[0].record);  // one copy for one live record
    EXPECT_EQ(s.list_entries[2].identity, s.editors[1].identity);
    ASSERT_TRUE(s.list_entries[1].record);
    EXPECT_EQ(s.list_entries[1].record->at("product"), "B");
    EXPECT_EQ(s.list_entries[1].record->at("enabled"), false);
    EXPECT_EQ(s.list_entries[1].record->at("tracks")[0].at("name"), "t1");
    EXPECT_FALSE(s.list_entries[1].record->at("tracks")[0].contains("clips"));  // a pending card's copy is trimmed
    EXPECT_TRUE(s.has_norm_rows);  // the window's own normalisation page, with no folder yet
    EXPECT_TRUE(s.norm_rows.empty());

    // The copies are the package's own: the window goes on editing.
    (*ec->face_record())["product"] = "C2";
    (*card_face(ea)->face_record())["tracks"] = Json::array();
    EXPECT_EQ(s.editors[1].record->at("product"), "C");
    EXPECT_EQ(s.editors[0].record->at("tracks").size(), 1u);
}

TEST(AppDiagSnapshot, NormalisationRows)
{
    HalvaneApp::seams.norm_page = [](QWidget* parent) -> asset_normalize::NormPageFace* { return new RowsPage(parent); };
    CardWindow f;
    HalvaneApp& w = f.start();
    const diag::DiagSnapshot s = diag_snapshot(w);
    HalvaneApp::seams.norm_page = {};
    ASSERT_TRUE(s.has_norm_rows);
    ASSERT_EQ(s.norm_rows.size(), 3u);
    EXPECT_EQ(s.norm_rows[0].path, QStringLiteral("/home/zs/a"));
    ASSERT_TRUE(s.norm_rows[0].target);
    EXPECT_EQ(s.norm_rows[0].target->at("w"), 1080);
    EXPECT_EQ(s.norm_rows[0].status, std::optional<QString>(QStringLiteral("未检查")));
    EXPECT_FALSE(s.norm_rows[1].complete);
    ASSERT_TRUE(s.norm_rows[2].target);
    EXPECT_EQ(s.norm_rows[2].target->at("fps"), 25.0);
    EXPECT_FALSE(s.norm_rows[2].status);
    EXPECT_TRUE(s.editors.empty());
}

// The package's version section, with the hooks the program installs at
// start, reads the account client's addresses and asks the service for its
// version manifest.
TEST(AppDiagHooks, VersionSectionAsksTheAccountClient)
{
    // The routes' state outlives the service: a request that comes in late
    // (from a thread the test did not wait for) still finds it.
    FakeServiceState state;
    FakeService fake;
    state.manifest = Json{{"version", "9.9.9.9"}};
    install_service_routes(fake, state);
    const ServiceConfig saved_cfg = service_config();
    configure_service(ServiceConfig{fake.origin(), fake.ca_file()});
    const diag::DiagHooks saved = diag::diag_hooks();
    install_diag_hooks();
    const QString text = diag::_ver_text(std::nullopt);
    diag::diag_hooks() = saved;
    configure_service(saved_cfg);

    const QString host = QString(fake.origin()).remove(QStringLiteral("https://"));
    EXPECT_TRUE(text.contains(QStringLiteral("已加载 / 服务端 ") + host)) << qPrintable(text);
    EXPECT_TRUE(text.contains(host + QStringLiteral("/api"))) << qPrintable(text);
    EXPECT_TRUE(text.contains(QStringLiteral("有新版 9.9.9.9"))) << qPrintable(text);
    EXPECT_EQ(fake.requests_to("/api/version").size(), 1u);
}
