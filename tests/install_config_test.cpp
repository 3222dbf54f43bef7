/*
 * Tests the JSON form of InstallConfig and its row types. A full record is written byte for byte
 * like a golden file and reads back equal. Records read from objects with keys in any order, or
 * from positional arrays. Unknown keys are skipped at any depth but must be well-formed, optional
 * fields read alike when absent or null, and enumerations read as strings or one-key objects.
 * Malformed input fails with an exact message and its line and column. Further tests cover failing
 * writes, debug text, cloning, flag lookup and the pre-install verdict.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "install_config.hpp"
#include "support/files.hpp"

namespace installer {
namespace {

// A record that uses every record kind, every optional and defaulted field both
// set and unset, non-ASCII texts and control characters.
InstallConfig full_config() {
  InstallConfig c;
  c.application_name = "Pellora";
  c.installer_name = "pellora2026.1.exe";
  c.install_dir = Path("C:\\Program Files\\Quindle\\Pellora 2026.1");
  c.log_file = Path("C:\\ProgramData\\Quindle\\Logs\\pellora 日本.log");
  c.language = Language::ZHT;
  c.install_redistributable = true;
  c.files = {"pellora.exe", "bin\\qdcore.dll", "Ünïcödé — 中文.txt"};
  c.resources = {
      Resource{Product::Pellora, Path("C:\\ProgramData\\Quindle\\Presets"), {"a.xml", "sub\\b.xml"}},
      Resource{std::nullopt, Path("C:\\Docs"), {}},
  };
  // The first archive's content size is the largest uint64_t value and the second archive is
  // empty, covering both ends of the range.
  c.archives = {
      Archive{Product::QDAll, Path("C:\\Program Files\\Quindle\\Pellora 2026.1\\data"), "data.qda",
              18446744073709551615ull, {"data\\x.bin", "data\\y\\z.bin"}},
      Archive{std::nullopt, Path("D:\\"), "empty.qda", 0, {}},
  };
  c.start_menu_entries = {
      StartMenuEntry{Path("C:\\Program Files\\Quindle\\Pellora 2026.1\\pellora.exe"),
                     {"--mode", "quote\"back\\slash"},
                     Path("C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Pellora 2026.1.lnk"),
                     {Flag::SkipUninstall, Flag::Msi},
                     Product::Pellora},
      StartMenuEntry{Path("x.exe"), {}, Path("x.lnk"), {}, std::nullopt},
  };
  // Status codes span the int32_t range; -2147483647 - 1 is written that way because the literal
  // 2147483648 does not fit in an int.
  c.additional_installers = {
      AdditionalInstaller{"Runtime", "redist\\runtime.msi", {"/passive", "ALLUSERS=1"},
                          {"/quiet"}, {"C:\\ProgramData\\a.ini"},
                          {Flag::Msi, Flag::SkipInstall, Flag::SkipUninstall, Flag::IgnoreError},
                          {3010, -1, -2147483647 - 1, 2147483647}, Product::DARodovizRuntime},
      AdditionalInstaller{"Bare", "bare.exe", {}, {}, {}, {}, {}, std::nullopt},
  };
  // The values use each ValueType, an empty key and a "+42" text. The feature name holds a tab,
  // which has to be escaped when written, since a raw tab inside a string is rejected on reading.
  c.registries = {
      Registry{Product::ZUZododazeZerararidez,
               "SOFTWARE\\Classes\\.qdl",
               {Flag::VersionCheck, Flag::UserRegistry},
               {RegistryValue{"", "qdl_file", ValueType::String},
                RegistryValue{"Size", "+42", ValueType::U32},
                RegistryValue{"Big", "18446744073709551615", ValueType::U64}},
               std::string("feature\tone"),
               {"cond a", "cond b"}},
      Registry{std::nullopt, "SOFTWARE\\Quindle\\Pellora", {}, {}, std::nullopt, {}},
  };
  c.directories = {
      Directory{Product::QDCore, Path("C:\\ProgramData\\Quindle"), {Path("Logs"), Path("Presets\\User")}},
      Directory{std::nullopt, Path("C:\\Temp"), {}},
  };
  // The description contains quotes and ends in a carriage return and line feed, all of which the
  // writer must escape.
  c.firewall_entries = {
      FirewallEntry{Path("C:\\Program Files\\Quindle\\Pellora 2026.1\\server.exe"), "8080",
                    "Pellora Server", "Lets the \"server\" in\r\n", Product::Pellora},
      FirewallEntry{Path("b.exe"), "", "n", "", std::nullopt},
  };
  c.products = {Product::Pellora, Product::ZUZododazeZerararidez, Product::QDAll};
  c.user_inputs = {
      UserInput{"install_service", "1", false},
      UserInput{"server_name", "", true},
      UserInput{std::string("ctl\x01\x1f\x7f\b\f\0nul", 12), "Ελληνικά 한국어 🎉 \"q\" \\", false},
  };
  // Return values include both int32_t ends, -1 and 0, with each PreInstallAction once. The
  // message stays unset because it is never written.
  c.pre_install_runs = {
      PreInstallRun{"check_dotnet", -1, PreInstallAction::Warning, true, "found 6.0\n", std::nullopt},
      PreInstallRun{"check_disk", 0, PreInstallAction::Continue, false, "", std::nullopt},
      PreInstallRun{"check_os", 2147483647, PreInstallAction::Error, false, "/", std::nullopt},
      PreInstallRun{"check_old", -2147483647 - 1, PreInstallAction::Finish, true, "\t", std::nullopt},
  };
  c.file_type_associations = {
      FileTypeAssociation{Product::Pellora, "open", ".qdl", "qdl_file", "Pellora Layout",
                          "Mit Pellora öffnen",
                          Path("C:\\Program Files\\Quindle\\Pellora 2026.1\\pellora.exe"),
                          {Flag::UserRegistry}},
      FileTypeAssociation{std::nullopt, "edit", ".qdx", "qdx_file", "", "", Path("e.exe"), {}},
  };
  c.install_explorer_integration = false;
  c.install_start_menu = true;
  return c;
}

std::string data_file(const std::string& name) {
  Path dir;
  // When INSTALLER_TEST_DATA is set, the golden files are read from there; otherwise they come
  // from a data folder beside this source file, found through __FILE__.
  if (const char* env = std::getenv("INSTALLER_TEST_DATA")) {
    dir = env;
  } else {
    dir = Path(__FILE__).parent_path() / "data";
  }
  return testing::read_all(dir / name);
}

// "ok", or the error text with its position.
template <class T>
std::string read_outcome(std::string_view doc) {
  // Parses doc as T with the generic reader, so the error tables compare one string per case.
  auto r = json::from_json<T>(doc);
  return r ? "ok" : json_error_text(r.error());
}

std::string serialize(const InstallConfig& c) {
  json::StringSink sink;
  auto r = serialize_install_config(c, sink);
  // A failed write is reported, but the partial text is still returned.
  EXPECT_TRUE(r) << json_error_text(r.error());
  return sink.data();
}

InstallConfig read_config(std::string_view doc) {
  json::StringSource source(doc);
  auto r = visit_install_config(source);
  EXPECT_TRUE(r) << json_error_text(r.error());
  // On failure a default record comes back, so the caller's comparison fails visibly as well.
  return r ? *r : InstallConfig{};
}

TEST(InstallConfig, FullRecordIsWrittenByteForByteAndReadsBackEqual) {
  const std::string golden = data_file("install_config_full.json");
  // Guards against comparing with nothing if the golden text comes back empty.
  ASSERT_FALSE(golden.empty());
  // Writing is compared byte for byte, so the golden file fixes key order, indentation and
  // escapes.
  EXPECT_EQ(serialize(full_config()), golden);
  EXPECT_EQ(read_config(golden), full_config());
}

// The document of a record whose twelve lists are all empty.
const std::string kEmptyListsDocument =
    "{\n"
    "  \"application_name\": \"Pellora\",\n"
    "  \"installer_name\": \"pellora2026.1.exe\",\n"
    "  \"install_dir\": \"C:\\\\P\",\n"
    "  \"log_file\": \"C:\\\\l.log\",\n"
    "  \"language\": \"en\",\n"
    "  \"install_redistributable\": false,\n"
    "  \"files\": [],\n"
    "  \"resources\": [],\n"
    "  \"archives\": [],\n"
    "  \"start_menu_entries\": [],\n"
    "  \"additional_installers\": [],\n"
    "  \"registries\": [],\n"
    "  \"directories\": [],\n"
    "  \"firewall_entries\": [],\n"
    "  \"products\": [],\n"
    "  \"user_inputs\": [],\n"
    "  \"pre_install_runs\": [],\n"
    "  \"file_type_associations\": [],\n"
    "  \"install_explorer_integration\": false,\n"
    "  \"install_start_menu\": false\n"
    "}";

// Only the scalar fields are set. The next test shows that a default record has empty lists and
// false flags, since it must match the document exactly.
InstallConfig empty_lists_config() {
  InstallConfig c;
  c.application_name = "Pellora";
  c.installer_name = "pellora2026.1.exe";
  c.install_dir = Path("C:\\P");
  c.log_file = Path("C:\\l.log");
  c.language = Language::EN;
  return c;
}

std::string replace_line(std::string doc, const std::string& from, const std::string& to) {
  // Replaces only the first occurrence; EXPECT_NE reports a pattern that is not in the document.
  const auto at = doc.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return doc.replace(at, from.size(), to);
}

TEST(InstallConfig, EmptyListsStayOnTheirKeyLine) {
  // Each empty list is written as [] on its key's own line.
  EXPECT_EQ(serialize(empty_lists_config()), kEmptyListsDocument);
  EXPECT_EQ(read_config(kEmptyListsDocument), empty_lists_config());
}

TEST(InstallConfig, DocumentLevelErrorsNameTheKeyAndPosition) {
  struct Case {
    std::string doc;
    std::string error;
  };
  const std::string& d = kEmptyListsDocument;
  const Case cases[] = {
      // The key `files` repeated on line 12: at the quotation mark closing it.
      {replace_line(d, "  \"additional_installers\"", "  \"files\": [],\n  \"additional_installers\""),
       "duplicate field `files` at line 12 column 9"},
      // A missing key is reported at the closing brace of the last line.
      {replace_line(d, "  \"language\": \"en\",\n", ""), "missing field `language` at line 21 column 1"},
      {replace_line(replace_line(d, "  \"language\": \"en\",\n", ""), "  \"files\": [],\n", ""),
       "missing field `language` at line 20 column 1"},
      {replace_line(d, "\"files\": []", "\"files\": null"),
       "invalid type: null, expected a sequence at line 8 column 15"},
      {replace_line(d, "\"install_redistributable\": false", "\"install_redistributable\": \"true\""),
       "invalid type: string \"true\", expected a boolean at line 7 column 35"},
      {replace_line(d, "\"products\": []", "\"products\": [\"qd-all\"]"),
       "unknown variant `qd-all`, expected one of `qd.orbikaplus`, `qd.orbika`, `qd.calipra`, "
       "`qd.pellora`, `qd.explorerintegration`, `qd.tessor.worker`, `qd.tessor.approver`, "
       "`qd.tessor.controller`, `qd.tessor.viewer`, `qd.core`, `qd.projectruntime`, "
       "`qd.trainer`, `QDAll` at line 16 column 23"},
      {d + " \n\t\r\n", "ok"},
      {d + "\n}", "trailing characters at line 23 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \n ", "EOF while parsing a value at line 2 column 1"},
      {"\xEF\xBB\xBF" + d, "expected value at line 1 column 1"},
      {"{}", "missing field `application_name` at line 1 column 2"},
      {"5", "invalid type: integer `5`, expected struct InstallConfig at line 1 column 1"},
      {"null", "invalid type: null, expected struct InstallConfig at line 1 column 4"},
      {"\"x\"", "invalid type: string \"x\", expected struct InstallConfig at line 1 column 3"},
  };
  // Every case reads as InstallConfig, so "ok" means the whole document was accepted, trailing
  // whitespace included.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.doc);
    EXPECT_EQ(read_outcome<InstallConfig>(c.doc), c.error);
  }
}

TEST(InstallConfig, ArrayFormReadsAsTheSameRecord) {
  // The twenty values come in the order of the object keys, with all twelve lists empty.
  const std::string values =
      R"(["Pellora", "pellora2026.1.exe", "C:\\P", "C:\\l.log", "en", false,)"
      R"( [], [], [], [], [], [], [], [], [], [], [], [], false, false)";
  EXPECT_EQ(read_config(values + "]"), empty_lists_config());

  // rfind(',') cuts off the last ", false", leaving 19 values. The length error is reported at the
  // closing bracket, which is the last character.
  const std::string nineteen = values.substr(0, values.rfind(',')) + "]";
  EXPECT_EQ(read_outcome<InstallConfig>(nineteen),
            "invalid length 19, expected struct InstallConfig with 20 elements at line 1 column " +
                std::to_string(nineteen.size()));
  // A 21st value is reported at its own position, one before the closing bracket.
  const std::string twenty_one = values + ", 1]";
  EXPECT_EQ(read_outcome<InstallConfig>(twenty_one),
            "trailing characters at line 1 column " + std::to_string(twenty_one.size() - 1));

  // Child records in either form, the defaulted last field of Registry left out.
  const std::string nested =
      R"(["A", "i.exe", "d", "l", {"de": null}, true, ["f"],)"
      R"( [["qd.pellora", "C:\\r", ["a.xml"]]],)"
      R"( [[null, "t", "n.qda", 42, ["c"]]],)"
      R"( [["t.exe", ["-a"], "t.lnk", ["skip_uninstall"], "qd.core"]],)"
      R"( [["n", "t", ["/i"], ["/u"], ["x.ini"], ["msi"], [3010], null]],)"
      R"( [["qd.core", "SOFTWARE\\X", ["user_registry"], [["k", "1", {"U32": null}]], null]],)"
      R"( [[null, "C:\\d", ["a", "b"]]],)"
      R"( [["e.exe", "80", "n", "d", "qd.pellora"]],)"
      R"( ["qd.pellora", "QDAll"],)"
      R"( [["id", "v", true]],)"
      R"( [["p", -1, "finish", true, "out"]],)"
      R"( [[null, "open", ".qdl", "qdl_file", "desc", "text", "e.exe", []]],)"
      R"( false, true])";
  InstallConfig expected;
  expected.application_name = "A";
  expected.installer_name = "i.exe";
  expected.install_dir = Path("d");
  expected.log_file = Path("l");
  expected.language = Language::DE;
  expected.install_redistributable = true;
  expected.files = {"f"};
  expected.resources = {Resource{Product::Pellora, Path("C:\\r"), {"a.xml"}}};
  expected.archives = {Archive{std::nullopt, Path("t"), "n.qda", 42, {"c"}}};
  expected.start_menu_entries = {StartMenuEntry{Path("t.exe"), {"-a"}, Path("t.lnk"),
                                                {Flag::SkipUninstall}, Product::QDCore}};
  expected.additional_installers = {
      AdditionalInstaller{"n", "t", {"/i"}, {"/u"}, {"x.ini"}, {Flag::Msi}, {3010}, std::nullopt}};
  expected.registries = {Registry{Product::QDCore, "SOFTWARE\\X", {Flag::UserRegistry},
                                  {RegistryValue{"k", "1", ValueType::U32}}, std::nullopt, {}}};
  expected.directories = {Directory{std::nullopt, Path("C:\\d"), {Path("a"), Path("b")}}};
  expected.firewall_entries = {FirewallEntry{Path("e.exe"), "80", "n", "d", Product::Pellora}};
  expected.products = {Product::Pellora, Product::QDAll};
  expected.user_inputs = {UserInput{"id", "v", true}};
  expected.pre_install_runs = {
      PreInstallRun{"p", -1, PreInstallAction::Finish, true, "out", std::nullopt}};
  expected.file_type_associations = {FileTypeAssociation{
      std::nullopt, "open", ".qdl", "qdl_file", "desc", "text", Path("e.exe"), {}}};
  expected.install_explorer_integration = false;
  expected.install_start_menu = true;
  EXPECT_EQ(read_config(nested), expected);
}

TEST(InstallConfig, KeysInAnotherOrderAndUnknownKeysOfAnyDepthReadTheSameRecord) {
  // Keys come in reverse order, with unknown keys at the top level and inside rows. "message" in a
  // pre-install run and "Skip" beside "skip" count as unknown too: the expected record has no
  // message and skip false, so key names match case-sensitively.
  const std::string doc = R"({
  "unknown_first": {"a": [1, -2.5e-3, 1e999, true, false, null, "x\u0000\ud800\n",
                          {"deep": [[[[{"k": [[], {}]}]]]]}], "b": {}, "c": ""},
  "install_start_menu": true,
  "install_explorer_integration": false,
  "file_type_associations": [{"flags": [], "executable_path": "e.exe", "text": "t",
      "description": "d", "file_type": "ft", "mime_type": ".m", "group": "open", "x": [{}]}],
  "pre_install_runs": [{"stdout": "out", "use_stdout_value": true, "extra": [{"y": null}],
      "action": {"finish": null}, "return_value": -5, "id": "p", "message": 7}],
  "user_inputs": [{"skip": false, "value": "v", "input_id": "i", "Skip": 3}],
  "products": [{"QDAll": null}, "qd.pellora"],
  "firewall_entries": [{"product": null, "description": "d", "name": "n", "port": "1",
      "executable": "e.exe"}],
  "directories": [{"folders": ["a"], "target": "t", "zzz": -0.0}],
  "registries": [{"conditions": ["c"], "values": [{"value_type": "U64", "value": "9",
      "key": "k", "more": {"a": {"b": {"c": []}}}}], "flags": ["version_check"], "path": "p",
      "product": "qd.trainer", "available_in_feature": "f"}],
  "additional_installers": [{"product": "qd.projectruntime", "ignorable_status_codes": [-1],
      "flags": ["ignore_error"], "ini_files": [], "uninstall_arguments": [],
      "install_arguments": [], "target": "t", "name": "n"}],
  "start_menu_entries": [{"product": "qd.core", "flags": ["skip_uninstall", "skip_uninstall"],
      "link_name": "l.lnk", "target_arguments": [], "target": "t.exe"}],
  "archives": [{"content": [], "content_size": 7, "name": "a.qda", "target_dir": "a"}],
  "resources": [{"files": [], "target_dir": "r"}],
  "files": ["f"],
  "install_redistributable": false,
  "language": "ja",
  "log_file": "l.log",
  "install_dir": "C:\\I",
  "installer_name": "i.exe",
  "application_name": "A",
  "unknown_last": [[], {}, "", 0]
})";
  InstallConfig expected;
  expected.application_name = "A";
  expected.installer_name = "i.exe";
  expected.install_dir = Path("C:\\I");
  expected.log_file = Path("l.log");
  expected.language = Language::JA;
  expected.files = {"f"};
  expected.resources = {Resource{std::nullopt, Path("r"), {}}};
  expected.archives = {Archive{std::nullopt, Path("a"), "a.qda", 7, {}}};
  // Duplicate flags are kept as read, not merged.
  expected.start_menu_entries = {StartMenuEntry{Path("t.exe"), {}, Path("l.lnk"),
                                                {Flag::SkipUninstall, Flag::SkipUninstall},
                                                Product::QDCore}};
  expected.additional_installers = {AdditionalInstaller{
      "n", "t", {}, {}, {}, {Flag::IgnoreError}, {-1}, Product::DARodovizRuntime}};
  // The product ids read into the enumerators given here; an id's text and its enumerator's name
  // need not match.
  expected.registries = {Registry{Product::RAZorezoz, "p", {Flag::VersionCheck},
                                  {RegistryValue{"k", "9", ValueType::U64}}, "f", {"c"}}};
  expected.directories = {Directory{std::nullopt, Path("t"), {Path("a")}}};
  expected.firewall_entries = {FirewallEntry{Path("e.exe"), "1", "n", "d", std::nullopt}};
  expected.products = {Product::QDAll, Product::Pellora};
  expected.user_inputs = {UserInput{"i", "v", false}};
  expected.pre_install_runs = {
      PreInstallRun{"p", -5, PreInstallAction::Finish, true, "out", std::nullopt}};
  expected.file_type_associations = {
      FileTypeAssociation{std::nullopt, "open", ".m", "ft", "d", "t", Path("e.exe"), {}}};
  expected.install_start_menu = true;
  const InstallConfig read = read_config(doc);
  EXPECT_EQ(read, expected);
  // The unknown keys are dropped: writing gives the canonical document.
  EXPECT_EQ(read_config(serialize(read)), expected);
  EXPECT_EQ(serialize(read).find("unknown"), std::string::npos);
}

TEST(InstallConfig, OptionalAndDefaultedKeysReadAndAreWrittenBack) {
  // product and available_in_feature: absent and null read alike; conditions: absent is empty.
  for (const char* doc : {R"({"path": "p", "flags": [], "values": []})",
                          R"({"product": null, "path": "p", "flags": [], "values": [],
                              "available_in_feature": null})"}) {
    SCOPED_TRACE(doc);
    auto r = json::from_json<Registry>(doc);
    ASSERT_TRUE(r) << json_error_text(r.error());
    // Both documents give the same row; absent conditions read as an empty list.
    EXPECT_EQ(*r, (Registry{std::nullopt, "p", {}, {}, std::nullopt, {}}));
    // Writing always emits every key, the unset optionals as null and the conditions as [].
    EXPECT_EQ(*json::to_json(*r),
              "{\n  \"product\": null,\n  \"path\": \"p\",\n  \"flags\": [],\n  \"values\": [],\n"
              "  \"available_in_feature\": null,\n  \"conditions\": []\n}");
  }
  auto resource = json::from_json<Resource>(R"({"target_dir": "C:\\r", "files": []})");
  ASSERT_TRUE(resource);
  // A Resource's product may also be left out, and it is written back as null.
  EXPECT_EQ(*resource, (Resource{std::nullopt, Path("C:\\r"), {}}));
  EXPECT_EQ(*json::to_json(*resource),
            "{\n  \"product\": null,\n  \"target_dir\": \"C:\\\\r\",\n  \"files\": []\n}");

  // The message of a pre-install result lives in memory only.
  const PreInstallRun run{"id", 3, PreInstallAction::Warning, false, "o", MessageId{46}};
  InstallConfig with_run;
  with_run.pre_install_runs = {run};
  // Cloning keeps the message, which the JSON form does not.
  EXPECT_EQ(clone_install_config(with_run).pre_install_runs[0].message, MessageId{46});
  auto text = json::to_json(run);
  ASSERT_TRUE(text);
  // The key is not written at all, not even as null.
  EXPECT_EQ(text->find("message"), std::string::npos);
  auto back = json::from_json<PreInstallRun>(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->message, std::nullopt);
  PreInstallRun without = run;
  without.message.reset();
  // Apart from the message, the row survives the round trip unchanged.
  EXPECT_EQ(*back, without);
}

TEST(InstallConfig, EnumerationForms) {
  EXPECT_EQ(json::from_json<Product>(R"({"qd.core": null})"), Product::QDCore);
  // The object form allows whitespace around the braces, the key and the colon.
  EXPECT_EQ(json::from_json<Product>(" { \"qd.core\" : null } "), Product::QDCore);
  // QDAll is the only product id without the qd. prefix; here it reads in string form, and in
  // object form in an earlier test.
  EXPECT_EQ(json::from_json<Product>(R"("QDAll")"), Product::QDAll);
  EXPECT_EQ(json::from_json<Language>(R"("pt-br")"), Language::PTBR);
  EXPECT_EQ(json::from_json<Language>(R"("zh-hant")"), Language::ZHT);
  EXPECT_EQ(json::from_json<Flag>(R"({"user_registry": null})"), Flag::UserRegistry);
  EXPECT_EQ(json::from_json<ValueType>(R"("U64")"), ValueType::U64);
  EXPECT_EQ(json::from_json<PreInstallAction>(R"({"finish": null})"), PreInstallAction::Finish);
  EXPECT_EQ(*json::to_json(std::vector<Product>{Product::Pellora}), "[\n  \"qd.pellora\"\n]");
  EXPECT_EQ(*json::to_json(Product::QDAll), "\"QDAll\"");
  EXPECT_EQ(*json::to_json(Language::ZHT), "\"zh-hant\"");

  // One source holds two values one after the other, and each deserialize call consumes exactly
  // one of them.
  json::StringSource source(R"( "qd.trainer" {"ko": null})");
  json::Reader reader(source);
  EXPECT_EQ(deserialize_product(reader), Product::RAZorezoz);
  EXPECT_EQ(deserialize_language(reader), Language::KO);
  json::StringSink sink;
  json::Writer writer(sink);
  ASSERT_TRUE(serialize_product(Product::QDAll, writer));
  ASSERT_TRUE(serialize_language(Language::PTBR, writer));
  // The writer puts top-level values back to back, with no separator or whitespace between them.
  EXPECT_EQ(sink.data(), "\"QDAll\"\"pt-br\"");

  // For every enumerator index below the count, the JSON name maps back to the same enumerator, so
  // no two enumerators share a name.
  for (std::size_t i = 0; i < kFlagCount; ++i) {
    const auto f = static_cast<Flag>(i);
    EXPECT_EQ(flag_from_json_name(flag_json_name(f)), f);
  }
  for (std::size_t i = 0; i < kValueTypeCount; ++i) {
    const auto v = static_cast<ValueType>(i);
    EXPECT_EQ(value_type_from_json_name(value_type_json_name(v)), v);
  }
  for (std::size_t i = 0; i < kPreInstallActionCount; ++i) {
    const auto a = static_cast<PreInstallAction>(i);
    EXPECT_EQ(pre_install_action_from_json_name(pre_install_action_json_name(a)), a);
  }
}

// The list an unknown product name reports, in this order with QDAll last; the document-level test
// spells it out in full too.
const std::string kProductIds =
    "`qd.orbikaplus`, `qd.orbika`, `qd.calipra`, `qd.pellora`, `qd.explorerintegration`, "
    "`qd.tessor.worker`, `qd.tessor.approver`, `qd.tessor.controller`, `qd.tessor.viewer`, "
    "`qd.core`, `qd.projectruntime`, `qd.trainer`, `QDAll`";
const std::string kLanguageCodes =
    "`cs`, `de`, `en`, `es`, `fr`, `it`, `ja`, `ko`, `pl`, `pt-br`, `ru`, `tr`, `zh`, `zh-hant`";

// read points to one read_outcome instantiation, so a single table can mix the types under test.
struct ErrorCase {
  std::string (*read)(std::string_view);
  std::string doc;
  std::string error;
};

// Positions follow one rule: the line and column of the last character read. Enumerations accept
// only a string or a one-key object, so a number, null, true or a list fails at column 1 with
// "expected value". A second key fails at its comma, column 17. Integers beyond the 64-bit range
// are read as floating point. The depth case stops at column 132: five characters of {"x":
// followed by the 127th bracket.
const ErrorCase kErrorCases[] = {
    // Enumerations.
    {read_outcome<Product>, R"("qd-all")", "unknown variant `qd-all`, expected one of " + kProductIds + " at line 1 column 8"},
    {read_outcome<Product>, R"("qd.pellora ")", "unknown variant `qd.pellora `, expected one of " + kProductIds + " at line 1 column 13"},
    {read_outcome<Product>, R"("QDALL")", "unknown variant `QDALL`, expected one of " + kProductIds + " at line 1 column 7"},
    {read_outcome<Product>, R"("pellora")", "unknown variant `pellora`, expected one of " + kProductIds + " at line 1 column 9"},
    {read_outcome<Product>, R"({"qd.cor": null})", "unknown variant `qd.cor`, expected one of " + kProductIds + " at line 1 column 9"},
    {read_outcome<Product>, "1", "expected value at line 1 column 1"},
    {read_outcome<Product>, "null", "expected value at line 1 column 1"},
    {read_outcome<Product>, "true", "expected value at line 1 column 1"},
    {read_outcome<Product>, "[]", "expected value at line 1 column 1"},
    {read_outcome<Product>, "", "EOF while parsing a value at line 1 column 0"},
    {read_outcome<Product>, R"({1: null})", "invalid type: integer `1`, expected variant identifier at line 1 column 3"},
    {read_outcome<Product>, R"({null: null})", "invalid type: null, expected variant identifier at line 1 column 5"},
    {read_outcome<Product>, R"({"qd.core": 1})", "invalid type: integer `1`, expected unit at line 1 column 14"},
    {read_outcome<Product>, R"({"qd.core": null, "x": null})", "expected value at line 1 column 17"},
    {read_outcome<Product>, R"({"qd.core": null)", "EOF while parsing an object at line 1 column 16"},
    {read_outcome<Product>, R"({"qd.core" null})", "expected `:` at line 1 column 12"},
    {read_outcome<Product>, R"({})", "expected value at line 1 column 2"},
    {read_outcome<Language>, R"("pt")", "unknown variant `pt`, expected one of " + kLanguageCodes + " at line 1 column 4"},
    {read_outcome<Language>, R"("zh-Hant")", "unknown variant `zh-Hant`, expected one of " + kLanguageCodes + " at line 1 column 9"},
    {read_outcome<Language>, "5", "expected value at line 1 column 1"},
    {read_outcome<Flag>, R"("Msi")", "unknown variant `Msi`, expected one of `msi`, `skip_uninstall`, `skip_install`, `version_check`, `ignore_error`, `user_registry` at line 1 column 5"},
    {read_outcome<Flag>, "0", "expected value at line 1 column 1"},
    {read_outcome<ValueType>, R"("u32")", "unknown variant `u32`, expected one of `String`, `U32`, `U64` at line 1 column 5"},
    {read_outcome<PreInstallAction>, R"("Warning")", "unknown variant `Warning`, expected one of `warning`, `continue`, `error`, `finish` at line 1 column 9"},
    {read_outcome<PreInstallAction>, "3", "expected value at line 1 column 1"},
    {read_outcome<PreInstallAction>, R"({"finish": 1})", "invalid type: integer `1`, expected unit at line 1 column 13"},
    // Strings.
    {read_outcome<std::string>, R"("abc)", "EOF while parsing a string at line 1 column 4"},
    {read_outcome<std::string>, R"("\q")", "invalid escape at line 1 column 3"},
    {read_outcome<std::string>, R"("\u12G4")", "invalid escape at line 1 column 6"},
    {read_outcome<std::string>, R"("\u00)", "EOF while parsing a string at line 1 column 5"},
    {read_outcome<std::string>, R"("\uDC00")", "lone leading surrogate in hex escape at line 1 column 7"},
    {read_outcome<std::string>, R"("\uD800x")", "unexpected end of hex escape at line 1 column 8"},
    {read_outcome<std::string>, R"("\uD800\n")", "unexpected end of hex escape at line 1 column 9"},
    {read_outcome<std::string>, R"("\uD800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
    {read_outcome<std::string>, R"("\uD800)", "EOF while parsing a string at line 1 column 7"},
    {read_outcome<std::string>, "\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
    {read_outcome<std::string>, "\"\xFF\"", "invalid unicode code point at line 1 column 3"},
    {read_outcome<std::string>, "\"\xC3(\"", "invalid unicode code point at line 1 column 4"},
    {read_outcome<std::string>, "\"a\" x", "trailing characters at line 1 column 5"},
    // Values of the wrong type, and what was found.
    {read_outcome<std::string>, "5", "invalid type: integer `5`, expected a string at line 1 column 1"},
    {read_outcome<std::string>, "-1.5e3", "invalid type: floating point `-1500.0`, expected a string at line 1 column 6"},
    {read_outcome<std::string>, "1e20", "invalid type: floating point `1e20`, expected a string at line 1 column 4"},
    {read_outcome<std::string>, "0.5", "invalid type: floating point `0.5`, expected a string at line 1 column 3"},
    {read_outcome<std::string>, "123456789012345678901", "invalid type: floating point `1.2345678901234568e20`, expected a string at line 1 column 21"},
    {read_outcome<std::string>, "0e99999999999", "invalid type: floating point `0.0`, expected a string at line 1 column 13"},
    {read_outcome<std::string>, "true", "invalid type: boolean `true`, expected a string at line 1 column 4"},
    {read_outcome<std::string>, "false", "invalid type: boolean `false`, expected a string at line 1 column 5"},
    {read_outcome<std::string>, "[1]", "invalid type: sequence, expected a string at line 1 column 1"},
    {read_outcome<std::string>, "{}", "invalid type: map, expected a string at line 1 column 1"},
    {read_outcome<bool>, R"("true")", "invalid type: string \"true\", expected a boolean at line 1 column 6"},
    {read_outcome<bool>, "1", "invalid type: integer `1`, expected a boolean at line 1 column 1"},
    {read_outcome<Path>, "1", "invalid type: integer `1`, expected path string at line 1 column 1"},
    {read_outcome<std::uint64_t>, "-1", "invalid value: integer `-1`, expected u64 at line 1 column 2"},
    {read_outcome<std::uint64_t>, "18446744073709551616", "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20"},
    {read_outcome<std::uint64_t>, "1.0", "invalid type: floating point `1.0`, expected u64 at line 1 column 3"},
    {read_outcome<std::int32_t>, "2147483648", "invalid value: integer `2147483648`, expected i32 at line 1 column 10"},
    {read_outcome<std::int32_t>, "-2147483649", "invalid value: integer `-2147483649`, expected i32 at line 1 column 11"},
    {read_outcome<std::int32_t>, "1.0", "invalid type: floating point `1.0`, expected i32 at line 1 column 3"},
    {read_outcome<std::int32_t>, R"("1")", "invalid type: string \"1\", expected i32 at line 1 column 3"},
    // Literals and numbers.
    {read_outcome<bool>, "nul", "EOF while parsing a value at line 1 column 3"},
    {read_outcome<bool>, "tru", "EOF while parsing a value at line 1 column 3"},
    {read_outcome<bool>, "trux", "expected ident at line 1 column 4"},
    {read_outcome<std::string>, "nulx", "expected ident at line 1 column 4"},
    {read_outcome<std::int32_t>, "01", "invalid number at line 1 column 2"},
    {read_outcome<std::int32_t>, "1.", "EOF while parsing a value at line 1 column 2"},
    {read_outcome<std::int32_t>, "1.x", "invalid number at line 1 column 3"},
    {read_outcome<std::int32_t>, "1e", "EOF while parsing a value at line 1 column 2"},
    {read_outcome<std::int32_t>, "1e+x", "invalid number at line 1 column 4"},
    {read_outcome<std::int32_t>, "-", "EOF while parsing a value at line 1 column 1"},
    {read_outcome<std::int32_t>, "-x", "invalid number at line 1 column 2"},
    {read_outcome<std::int32_t>, "1e400", "number out of range at line 1 column 5"},
    {read_outcome<std::int32_t>, "1e99999999999", "number out of range at line 1 column 12"},
    {read_outcome<std::int32_t>, "@", "expected value at line 1 column 1"},
    // Lists.
    {read_outcome<std::vector<std::string>>, "null", "invalid type: null, expected a sequence at line 1 column 4"},
    {read_outcome<std::vector<std::string>>, R"(["a" "b"])", "expected `,` or `]` at line 1 column 6"},
    {read_outcome<std::vector<std::string>>, R"(["a",])", "trailing comma at line 1 column 6"},
    {read_outcome<std::vector<std::string>>, R"(["a")", "EOF while parsing a list at line 1 column 4"},
    {read_outcome<std::vector<std::string>>, R"(["a",)", "EOF while parsing a value at line 1 column 5"},
    {read_outcome<std::vector<std::string>>, R"([,"a"])", "expected value at line 1 column 2"},
    {read_outcome<std::vector<std::string>>, "[", "EOF while parsing a list at line 1 column 1"},
    {read_outcome<std::vector<Product>>, R"(["qd.core", null])", "expected value at line 1 column 13"},
    // Records: kinds, keys, array forms.
    {read_outcome<Resource>, R"(["qd.pellora", "C:\\x"])", "invalid length 2, expected struct Resource with 3 elements at line 1 column 23"},
    {read_outcome<Resource>, "5", "invalid type: integer `5`, expected struct Resource at line 1 column 1"},
    {read_outcome<Resource>, R"({"files": [], "target_dir": "a", "files": []})", "duplicate field `files` at line 1 column 40"},
    {read_outcome<Directory>, R"({"target": "t"})", "missing field `folders` at line 1 column 15"},
    {read_outcome<Directory>, R"({"product": null, "product": "qd.core", "target": "t", "folders": []})", "duplicate field `product` at line 1 column 27"},
    {read_outcome<Registry>, R"([null, "p", [], []])", "invalid length 4, expected struct Registry with 6 elements at line 1 column 19"},
    {read_outcome<Registry>, R"([null,"p",[],[],null,[],])", "trailing comma at line 1 column 25"},
    {read_outcome<Registry>, R"([null,"p",[],[],null,[],1])", "trailing characters at line 1 column 25"},
    {read_outcome<Registry>, R"([null,"p",[],[],null,[] 1])", "trailing characters at line 1 column 25"},
    {read_outcome<Registry>, R"([null,"p",[],[],null,[])", "EOF while parsing a list at line 1 column 23"},
    {read_outcome<Registry>, R"({"path":"p","flags":[],"values":[],"conditions":null})", "invalid type: null, expected a sequence at line 1 column 52"},
    {read_outcome<AdditionalInstaller>, R"(["n","t",[],[],[],[],[]])", "invalid length 7, expected struct AdditionalInstaller with 8 elements at line 1 column 24"},
    {read_outcome<UserInput>, R"({"input_id":"a","value":"b"})", "missing field `skip` at line 1 column 28"},
    {read_outcome<UserInput>, "[", "EOF while parsing a list at line 1 column 1"},
    {read_outcome<UserInput>, "{", "EOF while parsing an object at line 1 column 1"},
    {read_outcome<UserInput>, R"({"skip")", "EOF while parsing an object at line 1 column 7"},
    {read_outcome<UserInput>, R"({"skip" true})", "expected `:` at line 1 column 9"},
    {read_outcome<UserInput>, R"({"skip":)", "EOF while parsing a value at line 1 column 8"},
    {read_outcome<UserInput>, R"({"skip":true)", "EOF while parsing an object at line 1 column 12"},
    {read_outcome<UserInput>, R"({"skip":true "value":"v"})", "expected `,` or `}` at line 1 column 14"},
    {read_outcome<UserInput>, R"({"skip":true,})", "trailing comma at line 1 column 14"},
    {read_outcome<UserInput>, R"({"skip":true,)", "EOF while parsing a value at line 1 column 13"},
    {read_outcome<UserInput>, R"({1:2})", "key must be a string at line 1 column 2"},
    // Unknown members must still be well-formed JSON.
    {read_outcome<UserInput>, R"({"x":[1,]})", "expected value at line 1 column 9"},
    {read_outcome<UserInput>, R"({"x":{"a":1,}})", "key must be a string at line 1 column 13"},
    {read_outcome<UserInput>, R"({"x":[1 2]})", "expected `,` or `]` at line 1 column 9"},
    {read_outcome<UserInput>, R"({"x":{"a" 1}})", "expected `:` at line 1 column 11"},
    {read_outcome<UserInput>, R"({"x":{"a":1 "b":2}})", "expected `,` or `}` at line 1 column 13"},
    {read_outcome<UserInput>, R"({"x":[)", "EOF while parsing a list at line 1 column 6"},
    {read_outcome<UserInput>, R"({"x":{)", "EOF while parsing an object at line 1 column 6"},
    {read_outcome<UserInput>, R"({"x":"\q"})", "invalid escape at line 1 column 8"},
    {read_outcome<UserInput>, R"({"x":01})", "invalid number at line 1 column 7"},
    {read_outcome<UserInput>, R"({"x":1.})", "invalid number at line 1 column 8"},
    {read_outcome<UserInput>, R"({"x":tx})", "expected ident at line 1 column 7"},
    {read_outcome<UserInput>, R"({"x":@})", "expected value at line 1 column 6"},
    // A hostile nesting depth stops the reader with a position.
    {read_outcome<UserInput>, R"({"x":)" + std::string(200, '['), "recursion limit exceeded at line 1 column 132"},
    {read_outcome<UserInput>, R"({"input_id":"a","value":"b","skip":true,"x":)" + std::string(100, '[') + std::string(100, ']') + "}", "ok"},
};

// Each case goes through its own reader and must give the exact text, so any change in wording,
// variant lists or column counting fails here.
TEST(InstallConfig, MalformedInputsGiveExactErrorsWithPositions) {
  for (const auto& c : kErrorCases) {
    SCOPED_TRACE(c.doc);
    EXPECT_EQ(c.read(c.doc), c.error);
  }
}

TEST(InstallConfig, MinusZeroIsTheIntegerZero) {
  // "-0" has no fraction or exponent and equals 0, which both integer kinds accept.
  EXPECT_EQ(json::from_json<std::uint64_t>("-0"), std::uint64_t{0});
  EXPECT_EQ(json::from_json<std::int32_t>("-0"), 0);
  // The same holds inside a row: a content_size of -0 reads as 0.
  auto archive = json::from_json<Archive>(R"({"target_dir": "a", "name": "n", "content_size": -0, "content": []})");
  ASSERT_TRUE(archive) << json_error_text(archive.error());
  EXPECT_EQ(archive->content_size, 0u);
}

TEST(InstallConfig, PathThatIsNotUnicodeStopsWritingAfterItsKey) {
  InstallConfig c = empty_lists_config();
  // A byte that is not valid UTF-8 makes the path impossible to write as a JSON string.
  c.install_dir = Path(std::string("C:\\bad\xFF"));
  json::StringSink sink;
  auto r = serialize_install_config(c, sink);
  ASSERT_FALSE(r);
  EXPECT_EQ(json_error_text(r.error()), "path contains invalid UTF-8 characters");
  EXPECT_EQ(r.error().line, 0u);
  // Output stops after the key, its colon and its space; what was already written stays in the
  // sink.
  EXPECT_EQ(sink.data(),
            "{\n  \"application_name\": \"Pellora\",\n  \"installer_name\": \"pellora2026.1.exe\",\n"
            "  \"install_dir\": ");
}

// Accepts a fixed number of bytes, then fails like a full disk.
class FullDiskSink final : public json::Sink {
 public:
  explicit FullDiskSink(std::size_t capacity) : capacity_(capacity) {}
  // All or nothing: a write that would pass the capacity appends nothing, so the data stays a
  // prefix of the full text and never exceeds the capacity.
  json::JsonResult<void> write(std::string_view bytes) override {
    if (data_.size() + bytes.size() > capacity_) {
      return fail(json::io_error(platform::os_error_from_code(28)));
    }
    data_.append(bytes);
    return {};
  }
  const std::string& data() const { return data_; }

 private:
  std::size_t capacity_;
  std::string data_;
};

TEST(InstallConfig, FailingSinkKeepsWhatWasWrittenAndGivesItsOwnError) {
  const std::string whole = serialize(full_config());
  // All capacities lie below the full size, from 0 to one byte short, so every run must fail.
  for (std::size_t capacity : {std::size_t{0}, std::size_t{1}, std::size_t{100}, whole.size() / 2,
                               whole.size() - 1}) {
    FullDiskSink sink(capacity);
    auto r = serialize_install_config(full_config(), sink);
    ASSERT_FALSE(r);
    // The sink's own error text comes through unchanged, with category Io.
    EXPECT_EQ(json_error_text(r.error()), "No space left on device (os error 28)");
    EXPECT_EQ(r.error().category, JsonErrorCategory::Io);
    EXPECT_LE(sink.data().size(), capacity);
    // What reached the sink is a prefix of the full text.
    EXPECT_EQ(whole.compare(0, sink.data().size(), sink.data()), 0);
  }
}

TEST(InstallConfig, DebugForms) {
  // The debug form is struct-like, with field names. Strings are quoted with their backslashes and
  // quotes escaped, and optionals print as Some(..) or None.
  EXPECT_EQ(json::debug_value(FirewallEntry{Path("C:\\x\\s.exe"), "80", "n", "d \"q\"", Product::Pellora}),
            "FirewallEntry { executable: \"C:\\\\x\\\\s.exe\", port: \"80\", name: \"n\", "
            "description: \"d \\\"q\\\"\", product: Some(Pellora) }");
  EXPECT_EQ(json::debug_value(Registry{std::nullopt, "P", {Flag::VersionCheck, Flag::UserRegistry},
                                       {RegistryValue{"k", "1", ValueType::U32}}, "f", {}}),
            "Registry { product: None, path: \"P\", flags: [VersionCheck, UserRegistry], values: "
            "[RegistryValue { key: \"k\", value: \"1\", value_type: U32 }], available_in_feature: "
            "Some(\"f\"), conditions: [] }");
  EXPECT_EQ(json::debug_value(PreInstallRun{"a", -1, PreInstallAction::Warning, true, "o\n", MessageId{46}}),
            "PreInstallRun { id: \"a\", return_value: -1, action: Warning, use_stdout_value: true, "
            "stdout: \"o\\n\", message: Some(46) }");
  const std::string config = json::debug_value(empty_lists_config());
  // Compared only up to ", files", where the first list begins.
  EXPECT_EQ(config.substr(0, config.find(", files")),
            "InstallConfig { application_name: \"Pellora\", installer_name: \"pellora2026.1.exe\", "
            "install_dir: \"C:\\\\P\", log_file: \"C:\\\\l.log\", language: EN, "
            "install_redistributable: false");
  // Enumerators print by their identifier, not by their JSON id.
  EXPECT_EQ(json::debug_value(std::vector<Product>{Product::ZUZododazeZerararidez}),
            "[ZUZododazeZerararidez]");
}

TEST(InstallConfig, CloneSharesNothing) {
  const InstallConfig original = full_config();
  InstallConfig copy = clone_install_config(original);
  EXPECT_EQ(copy, original);
  copy.files.push_back("new.dll");
  copy.install_dir = Path("D:\\Other");
  // The change reaches a nested RegistryValue, yet the original still equals a fresh full_config,
  // so no list or string is shared.
  copy.registries[0].values[0].value = "changed";
  EXPECT_EQ(original, full_config());
}

TEST(InstallConfig, FlagsAndVerdicts) {
  const std::vector<Flag> flags = {Flag::UserRegistry, Flag::UserRegistry};
  // Duplicate flags do not matter, and an empty list holds no flag.
  EXPECT_TRUE(has_flag(flags, Flag::UserRegistry));
  EXPECT_FALSE(has_flag(flags, Flag::Msi));
  EXPECT_FALSE(has_flag({}, Flag::Msi));

  auto run = [](PreInstallAction a) { return PreInstallRun{"x", 0, a, false, "", std::nullopt}; };
  using A = PreInstallAction;
  // With no runs the verdict is Continue.
  EXPECT_EQ(pre_install_verdict({}), A::Continue);
  const std::vector<PreInstallRun> warn = {run(A::Continue), run(A::Warning)};
  // In these cases Warning outranks Continue, Finish outranks Warning and Continue, and Error
  // outranks Finish and Warning, wherever they sit in the list.
  EXPECT_EQ(pre_install_verdict(warn), A::Warning);
  const std::vector<PreInstallRun> finish = {run(A::Warning), run(A::Finish), run(A::Continue)};
  EXPECT_EQ(pre_install_verdict(finish), A::Finish);
  const std::vector<PreInstallRun> error = {run(A::Finish), run(A::Error), run(A::Warning)};
  EXPECT_EQ(pre_install_verdict(error), A::Error);
}
}  // namespace
}  // namespace installer
