// Reading the account server's workspace answer: the status each HTTP outcome maps to, and every rule
// that turns a document away as a whole.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "directory/company/directory_records.h"

namespace vorlyn::company {
namespace {

// Adds quotes but escapes nothing, so the text must already be valid inside a JSON string.
// "Front\\tdesk" reaches the document as the escape \t, which the reader then turns into a real
// tab.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Members hold raw JSON values so that a case can put any kind of value in any place.
struct DeviceFields {
    // The defaults make up a device that is accepted. Its customerId has to be among the
    // workspace's customers, and id and remoteId must differ from those of other devices.
    std::string id = Quoted("d-1");
    std::string customerId = Quoted("c-1");
    std::string name = Quoted("Front desk");
    std::string remoteId = Quoted("123456789");
    std::string platform = Quoted("linux");
    std::string version = Quoted("1.4.2");
    std::string status = Quoted("online");
    std::string lastSeenAt = Quoted("2026-03-01T09:30:00Z");
    std::string canConnect = "true";

    // The extra text goes straight after the opening brace, so it must be empty or end with a
    // comma.
    std::string Json(const std::string& extra) const {
        return "{" + extra + R"("id":)" + id + R"(,"customerId":)" + customerId + R"(,"name":)" + name +
               R"(,"remoteId":)" + remoteId + R"(,"platform":)" + platform + R"(,"version":)" + version +
               R"(,"status":)" + status + R"(,"lastSeenAt":)" + lastSeenAt + R"(,"canConnect":)" + canConnect +
               "}";
    }
};

// The defaults form a document that passes every rule, with the rules between members kept as
// well. A test changes one thing and can put the outcome down to it.
struct Workspace {
    std::string schemaVersion = "1";
    std::string companyId = Quoted("acme");
    std::string companyName = Quoted("Acme Support");
    std::string viewerId = Quoted("u-7");
    // Spelled with capitals, unlike kSignedIn, so each test that decodes the default workspace
    // also relies on the comparison ignoring ASCII case.
    std::string viewerEmail = Quoted("Tech@Example.com");
    std::string viewerRole = Quoted("administrator");
    // Has to be true while the technicians list below is not empty; listing technicians without
    // this permission gets the document refused.
    std::string viewTechnicians = "true";
    // Allowed only because the viewer is an administrator; with the role of technician the same
    // value is refused.
    std::string manageCompany = "true";
    std::vector<std::string> customers = {R"({"id":"c-1","name":"Bakery"})", R"({"id":"c-2","name":"Dentist"})"};
    std::vector<std::string> technicians = {
        R"({"id":"u-7","name":"Ann","email":"tech@example.com","role":"administrator","status":"active"})",
        R"({"id":"u-8","name":"Bob","email":"bob@example.com","role":"technician","status":"invited"})"};
    // The second device is made by a lambda called on the spot, because it needs an ID and a
    // remote ID of its own: two equal default devices would be refused as duplicates.
    std::vector<DeviceFields> devices = {DeviceFields{}, [] {
                                             DeviceFields second;
                                             second.id = Quoted("d-2");
                                             second.customerId = Quoted("c-2");
                                             second.remoteId = Quoted("987654321");
                                             second.status = Quoted("offline");
                                             second.canConnect = "false";
                                             return second;
                                         }()};
    // Put first into every object, for the members a reader must ignore.
    std::string extra;

    // Works on copies of the customer and technician texts, so calling it leaves the workspace
    // unchanged.
    std::string Json() const {
        const auto list = [](const std::vector<std::string>& elements) {
            std::string out = "[";
            // The opening bracket alone has size 1, so the first element gets no comma and each
            // later one does. An empty list becomes "[]".
            for (const std::string& element : elements) out += (out.size() > 1 ? "," : "") + element;
            return out + "]";
        };
        std::vector<std::string> deviceTexts;
        for (const DeviceFields& device : devices) deviceTexts.push_back(device.Json(extra));
        std::vector<std::string> customerTexts = customers;
        std::vector<std::string> technicianTexts = technicians;
        if (!extra.empty()) {
            // Position 1 is just behind the opening brace, so this is right only for elements that
            // are objects. The case that adds a plain string as a customer leaves extra empty and
            // never gets here.
            for (std::string& text : customerTexts) text.insert(1, extra);
            for (std::string& text : technicianTexts) text.insert(1, extra);
        }
        return "{" + extra + R"("schemaVersion":)" + schemaVersion + R"(,"company":{)" + extra + R"("id":)" +
               companyId + R"(,"name":)" + companyName + R"(},"viewer":{)" + extra + R"("id":)" + viewerId +
               R"(,"email":)" + viewerEmail + R"(,"role":)" + viewerRole + R"(},"permissions":{)" + extra +
               R"("viewTechnicians":)" + viewTechnicians + R"(,"manageCompany":)" + manageCompany +
               R"(},"customers":)" + list(customerTexts) + R"(,"technicians":)" + list(technicianTexts) +
               R"(,"devices":)" + list(deviceTexts) + "}";
    }
};

constexpr const char* kSignedIn = "tech@example.com";

// Takes the same path as a server answer: the workspace is written out as JSON and read by
// DecodeResponse. The defaults describe a successful answer for the matching account.
Result Decode(const Workspace& workspace, std::string_view email = kSignedIn, int status = 200) {
    return DecodeResponse(HttpResponse{status, workspace.Json()}, email);
}

TEST(DirectoryRecordsTest, ValidWorkspaceIsReadWholeInDocumentOrder) {
    const Result result = Decode(Workspace{});
    ASSERT_EQ(result.status, kDecoded);
    const Directory& d = result.directory;
    EXPECT_EQ(d.companyId, "acme");
    EXPECT_EQ(d.companyName, "Acme Support");
    EXPECT_EQ(d.viewerId, "u-7");
    // The document's own spelling is kept, not the lower-case address the caller signed in with.
    EXPECT_EQ(d.viewerEmail, "Tech@Example.com");
    EXPECT_EQ(d.viewerRole, "administrator");
    EXPECT_TRUE(d.viewTechnicians);
    EXPECT_TRUE(d.manageCompany);
    ASSERT_EQ(d.customers.size(), 2u);
    EXPECT_EQ(d.customers[1].id, "c-2");
    EXPECT_EQ(d.customers[1].name, "Dentist");
    ASSERT_EQ(d.technicians.size(), 2u);
    EXPECT_EQ(d.technicians[1].email, "bob@example.com");
    EXPECT_EQ(d.technicians[1].role, "technician");
    EXPECT_EQ(d.technicians[1].status, "invited");
    ASSERT_EQ(d.devices.size(), 2u);
    const Device& first = d.devices[0];
    EXPECT_EQ(first.id, "d-1");
    EXPECT_EQ(first.customerId, "c-1");
    EXPECT_EQ(first.name, "Front desk");
    EXPECT_EQ(first.remoteId, "123456789");
    EXPECT_EQ(first.platform, "linux");
    EXPECT_EQ(first.version, "1.4.2");
    EXPECT_EQ(first.status, "online");
    EXPECT_EQ(first.lastSeenAt, "2026-03-01T09:30:00Z");
    EXPECT_TRUE(first.canConnect);
    EXPECT_EQ(d.devices[1].remoteId, "987654321");
    EXPECT_EQ(d.devices[1].status, "offline");
    EXPECT_FALSE(d.devices[1].canConnect);
}

TEST(DirectoryRecordsTest, HttpStatusPicksTheOutcomeAndOnly200ReadsTheBody) {
    const struct {
        int http;
        int expected;
    } cases[] = {
        {200, kDecoded},  {204, kNoCompany}, {401, kSignInRejected}, {403, kTechnicianRefused},
        {404, kDirectoryUnavailable}, {501, kDirectoryUnavailable}, {503, kDirectoryUnavailable},
        {0, kFetchFailed}, {201, kFetchFailed}, {302, kFetchFailed}, {500, kFetchFailed}, {502, kFetchFailed},
        {-1, kFetchFailed},
    };
    // The body is a valid workspace each time, so the code alone decides. Even 201 counts as a
    // failed fetch, and 0 and -1, which are not HTTP codes, do too.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.http);
        const Result result = Decode(Workspace{}, kSignedIn, c.http);
        EXPECT_EQ(result.status, c.expected);
        // Both sides are booleans: the directory has to be empty exactly when the outcome is not
        // kDecoded.
        EXPECT_EQ(result.directory.devices.empty(), c.expected != kDecoded);
        EXPECT_EQ(result.directory.companyId.empty(), c.expected != kDecoded);
    }
}

TEST(DirectoryRecordsTest, EveryBrokenRuleRefusesTheWholeDocument) {
    // The longest ID that is accepted. The next case adds one character and is refused, so the
    // pair pins the limit from both sides; names (256 and 257 bytes) and platforms (32 and 33) are
    // tested the same way.
    const std::string id128(128, 'a');
    // The expected status is part of each row because some rows are the accepted neighbour of a
    // refused one. Remote IDs must be strings of exactly nine digits and not all zeros, which
    // takes the rows with eight and ten digits, a letter and zeros to show.
    const struct Case {
        const char* what;
        std::function<void(Workspace&)> change;
        int expected;
    } cases[] = {
        {"schemaVersion 2", [](Workspace& w) { w.schemaVersion = "2"; }, kInvalidWorkspace},
        {"schemaVersion as a string", [](Workspace& w) { w.schemaVersion = Quoted("1"); }, kInvalidWorkspace},
        {"id as an array", [](Workspace& w) { w.companyId = "[]"; }, kInvalidWorkspace},
        {"empty company name", [](Workspace& w) { w.companyName = Quoted(""); }, kInvalidWorkspace},
        {"company name of 256 bytes", [](Workspace& w) { w.companyName = Quoted(std::string(256, 'n')); }, kDecoded},
        {"company name of 257 bytes", [](Workspace& w) { w.companyName = Quoted(std::string(257, 'n')); },
         kInvalidWorkspace},
        {"viewer role of neither kind", [](Workspace& w) { w.viewerRole = Quoted("owner"); }, kInvalidWorkspace},
        {"viewer e-mail of another account", [](Workspace& w) { w.viewerEmail = Quoted("tech@example.co"); },
         kInvalidWorkspace},
        {"viewer e-mail differing beyond ASCII case",
         [](Workspace& w) { w.viewerEmail = Quoted("t\u00c9ch@example.com"); }, kInvalidWorkspace},
        {"manageCompany as a technician",
         [](Workspace& w) { w.viewerRole = Quoted("technician"); }, kInvalidWorkspace},
        {"technician without manageCompany",
         [](Workspace& w) {
             w.viewerRole = Quoted("technician");
             // Both changes belong together: the role alone would leave manageCompany true for a
             // technician, which the case above shows being refused.
             w.manageCompany = "false";
         },
         kDecoded},
        {"permission as a number", [](Workspace& w) { w.manageCompany = "1"; }, kInvalidWorkspace},
        {"technicians without viewTechnicians", [](Workspace& w) { w.viewTechnicians = "false"; },
         kInvalidWorkspace},
        {"no technicians without viewTechnicians",
         [](Workspace& w) {
             w.viewTechnicians = "false";
             // The permission is off, so the list has to be emptied too for the document to be
             // accepted.
             w.technicians.clear();
         },
         kDecoded},
        {"technician status unknown",
         [](Workspace& w) {
             // Only the status is wrong here: the role is a known one, and the short address is no
             // obstacle, as the list test below gets by with "e".
             w.technicians[0] = R"({"id":"u-7","name":"A","email":"a@b","role":"technician","status":"gone"})";
         },
         kInvalidWorkspace},
        {"two technicians with one id",
         [](Workspace& w) { w.technicians.push_back(w.technicians[0]); }, kInvalidWorkspace},
        {"two customers with one id",
         [](Workspace& w) { w.customers.push_back(R"({"id":"c-1","name":"Again"})"); }, kInvalidWorkspace},
        {"customer that is not an object", [](Workspace& w) { w.customers.push_back("\"c-3\""); },
         kInvalidWorkspace},
        {"customer without a name", [](Workspace& w) { w.customers.push_back(R"({"id":"c-3"})"); },
         kInvalidWorkspace},
        {"device of an unlisted customer", [](Workspace& w) { w.devices[0].customerId = Quoted("c-9"); },
         kInvalidWorkspace},
        {"two devices with one id", [](Workspace& w) { w.devices[1].id = Quoted("d-1"); }, kInvalidWorkspace},
        {"two devices with one remote ID",
         [](Workspace& w) { w.devices[1].remoteId = Quoted("123456789"); }, kInvalidWorkspace},
        {"remote ID of eight digits", [](Workspace& w) { w.devices[0].remoteId = Quoted("12345678"); },
         kInvalidWorkspace},
        {"remote ID of ten digits", [](Workspace& w) { w.devices[0].remoteId = Quoted("1234567890"); },
         kInvalidWorkspace},
        {"remote ID with a letter", [](Workspace& w) { w.devices[0].remoteId = Quoted("12345678a"); },
         kInvalidWorkspace},
        {"remote ID of zeros", [](Workspace& w) { w.devices[0].remoteId = Quoted("000000000"); },
         kInvalidWorkspace},
        {"remote ID as a number", [](Workspace& w) { w.devices[0].remoteId = "123456789"; }, kInvalidWorkspace},
        {"empty version and lastSeenAt",
         [](Workspace& w) {
             w.devices[0].version = Quoted("");
             // These two members may be empty, for instance for a computer that was never seen.
             // The next case shows that platform may not.
             w.devices[0].lastSeenAt = Quoted("");
         },
         kDecoded},
        {"empty platform", [](Workspace& w) { w.devices[0].platform = Quoted(""); }, kInvalidWorkspace},
        {"platform of 32 bytes", [](Workspace& w) { w.devices[0].platform = Quoted(std::string(32, 'p')); },
         kDecoded},
        {"platform of 33 bytes", [](Workspace& w) { w.devices[0].platform = Quoted(std::string(33, 'p')); },
         kInvalidWorkspace},
        {"version of 65 bytes", [](Workspace& w) { w.devices[0].version = Quoted(std::string(65, 'v')); },
         kInvalidWorkspace},
        {"device status of another word", [](Workspace& w) { w.devices[0].status = Quoted("Online"); },
         kInvalidWorkspace},
        {"canConnect as a string", [](Workspace& w) { w.devices[0].canConnect = Quoted("true"); },
         kInvalidWorkspace},
        {"numeric id", [](Workspace& w) { w.devices[0].id = "17"; }, kInvalidWorkspace},
        {"id of 128 characters", [id128](Workspace& w) { w.companyId = Quoted(id128); }, kDecoded},
        {"id of 129 characters", [id128](Workspace& w) { w.companyId = Quoted(id128 + "a"); }, kInvalidWorkspace},
        {"id of every allowed kind", [](Workspace& w) { w.viewerId = Quoted("aZ09-.:_"); }, kDecoded},
        {"id with a blank", [](Workspace& w) { w.viewerId = Quoted("u 7"); }, kInvalidWorkspace},
        {"id with a slash", [](Workspace& w) { w.devices[0].id = Quoted("d/1"); }, kInvalidWorkspace},
        {"empty id", [](Workspace& w) { w.devices[0].id = Quoted(""); }, kInvalidWorkspace},
        {"name with a tab", [](Workspace& w) { w.devices[0].name = Quoted("Front\\tdesk"); }, kInvalidWorkspace},
        {"name with DEL", [](Workspace& w) { w.companyName = Quoted("Acme\\u007f"); }, kInvalidWorkspace},
        {"name with accented letters", [](Workspace& w) { w.devices[0].name = Quoted("Caf\u00e9 Z\u00fcrich"); },
         kDecoded},
        {"extra members at every level", [](Workspace& w) { w.extra = R"("note":{"x":[1,null,"y"]},)"; },
         kDecoded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new workspace for each case, so that changes do not add up from one row to the next.
        Workspace workspace;
        c.change(workspace);
        const Result result = Decode(workspace);
        EXPECT_EQ(result.status, c.expected);
        // A refusal must not hand out the parts read before the broken rule was met: a bad device
        // comes after the company and customers in the text, yet those must be empty too.
        if (c.expected != kDecoded) {
            EXPECT_TRUE(result.directory.companyId.empty());
            EXPECT_TRUE(result.directory.customers.empty());
            EXPECT_TRUE(result.directory.devices.empty());
        }
    }
}

TEST(DirectoryRecordsTest, SignedInEmailMatchesWithAsciiCaseIgnoredAndNeverWhenEmpty) {
    const struct {
        const char* email;
        int expected;
    } cases[] = {
        {"tech@example.com", kDecoded},
        {"TECH@EXAMPLE.COM", kDecoded},
        {"Tech@Example.com", kDecoded},
        {"tech@example.com ", kInvalidWorkspace},
        {"tech@example.org", kInvalidWorkspace},
        {"", kInvalidWorkspace},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.email);
        EXPECT_EQ(Decode(Workspace{}, c.email).status, c.expected);
    }
}

TEST(DirectoryRecordsTest, MalformedBodiesAreRefused) {
    // Besides broken JSON, these are valid documents that are not objects, an object that lacks
    // the other members, a byte that is not UTF-8, and a member given twice.
    const char* bodies[] = {"", "[]", "null", "{", R"({"schemaVersion":1})", "\xff",
                            R"({"schemaVersion":1,"schemaVersion":1})"};
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        EXPECT_EQ(DecodeResponse(HttpResponse{200, body}, kSignedIn).status, kInvalidWorkspace);
    }
}

TEST(DirectoryRecordsTest, ListsAreBoundedByCount) {
    const auto customers = [](int count) {
        std::vector<std::string> list;
        // Counts from 1 and not from 0: the default devices belong to c-1 and c-2, and without
        // those customers the document would be refused for a reason other than the count.
        for (int i = 1; i <= count; ++i) list.push_back(R"({"id":"c-)" + std::to_string(i) + R"(","name":"n"})");
        return list;
    };
    const auto devices = [](int count) {
        // Each element starts as the default device and so belongs to customer c-1, which the
        // workspace still lists.
        std::vector<DeviceFields> list(count);
        for (int i = 0; i < count; ++i) {
            list[i].id = Quoted(std::to_string(i));
            // Adding to 100000000 keeps each remote ID distinct and nine digits long: the last of
            // 10001 devices gets 100010000.
            list[i].remoteId = Quoted(std::to_string(100000000 + i));
            list[i].name = Quoted("n");
            list[i].version = Quoted("");
            list[i].lastSeenAt = Quoted("");
        }
        return list;
    };
    // The viewer u-7 is not among these entries, and 1000 of them are still accepted, so the
    // viewer need not appear in the technicians list.
    const auto technicians = [](int count) {
        std::vector<std::string> list;
        for (int i = 0; i < count; ++i) {
            list.push_back(R"({"id":"t)" + std::to_string(i) +
                           R"(","name":"n","email":"e","role":"technician","status":"active"})");
        }
        return list;
    };
    const struct {
        const char* what;
        std::function<void(Workspace&)> change;
        int expected;
        // Devices expected in the result: the two defaults where another list is being filled, and
        // 0 where the document is refused, as a list that is too long is not cut down to the
        // limit.
        std::size_t devices;
    } cases[] = {
        {"1000 customers", [&](Workspace& w) { w.customers = customers(1000); }, kDecoded, 2},
        {"1001 customers", [&](Workspace& w) { w.customers = customers(1001); }, kInvalidWorkspace, 0},
        {"1000 technicians", [&](Workspace& w) { w.technicians = technicians(1000); }, kDecoded, 2},
        {"1001 technicians", [&](Workspace& w) { w.technicians = technicians(1001); }, kInvalidWorkspace, 0},
        {"10000 devices", [&](Workspace& w) { w.devices = devices(10000); }, kDecoded, 10000},
        {"10001 devices", [&](Workspace& w) { w.devices = devices(10001); }, kInvalidWorkspace, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Workspace workspace;
        // Only one list is replaced and the others keep their defaults, so each limit is tested by
        // itself: 1000 for customers and technicians, 10000 for devices.
        c.change(workspace);
        const Result result = Decode(workspace);
        EXPECT_EQ(result.status, c.expected);
        EXPECT_EQ(result.directory.devices.size(), c.devices);
    }
}

}  // namespace
}  // namespace vorlyn::company
