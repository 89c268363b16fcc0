// oauth2.cpp: OAuth2Integration, the app-side handle of an outside OAuth 2.0
// integration configured on the platform.
#include "taskbridge.h"

namespace ztb {

using namespace zk;

namespace {

extern const Fn init, get_access_token;

}  // namespace

namespace classes {

// The object holds nothing but the name. Creating it does not contact the platform, so a wrong or
// unassigned name shows up at the first `get_access_token` and not in the constructor.
const ClassDef OAuth2Integration{
    .name = "OAuth2Integration",
    .doc = R"doc(An outside OAuth 2.0 integration, addressed by the name under which it was configured on the
platform and assigned to the app.

Example::

    import requests
    from zelvan.external.taskbridge import OAuth2Integration

    integration = OAuth2Integration("my-service")
    token = integration.get_access_token()
    response = requests.get("https://api.my-service.com/items", headers={"Authorization": f"Bearer {token}"})
)doc",
    .members = {method(init), method(get_access_token)},
};

}  // namespace classes

namespace {

constexpr auto init_signature = params(arg("self"), arg("name").ann("str"));

const Fn init{
    .name = "__init__",
    .params = init_signature,
    .body = [](Call& c) -> py::object {
        Args<init_signature> a(c);
        // The name is stored as given, with no check for an empty or unknown one.
        return store_attr(a.self(), "_name"_n, a["name"]) ? py::none() : py::object();
    },
};

// Makes a new `API` object per call and keeps neither it nor the token, so a caller that needs one
// token for several requests should hold on to it. Errors from the platform call pass through
// unchanged.
const Fn get_access_token{
    .name = "get_access_token",
    .params = {arg("self")},
    .returns = "str",
    .doc = R"doc(A fresh access token of the integration, asked of the platform at every call.

:raises PermissionDeniedError: when the user must log in first.
:raises ResourceNotFoundError: when no integration of this name exists.
:raises PreconditionFailedError: when the integration is not assigned to the app.)doc",
    .body = [](Call& c) -> py::object {
        py::object api = call_or_null(c.global("API"_n), {});
        if (!api) return {};
        py::object rotate = attr_or_null(api, "_oauth2_integration_rotate_access_token"_n);
        if (!rotate) return {};
        // Read at call time, so a change to `_name` after construction takes effect with the next
        // token.
        py::object name = attr_or_null(c.self(), "_name"_n);
        if (!name) return {};
        return call_or_null(rotate, {name});
    },
};

}  // namespace

}  // namespace ztb
