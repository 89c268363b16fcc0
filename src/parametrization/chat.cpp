// chat.cpp: the chat panel, a button that holds a conversation with a controller method (Chat).
#include "classes.h"
#include "evaluation.h"

namespace zp::classes {

using namespace zk;

namespace {

const Name n_generate_entity_type("_generate_entity_type");
const Name n_first_message("first_message");
const Name n_placeholder("placeholder");
const Name n_latest_exchange_id("_latest_exchange_id");
const Name n_get_conversation("_get_conversation");
const Name n_API("API");

// Keyword names of the calls made here.
const Keywords button_init_keywords{"longpoll", "visible", "always_available", "flex", "description"};
const Keywords conversation_keywords{"workspace_id", "entity_id"};

const Fn chat_init{
    .name = "__init__",
    .params =
        {
            arg("self"),
            arg("ui_name").ann("str"),
            arg("method").ann("str"),
            kwonly("first_message").ann("str").def(None),
            kwonly("placeholder").ann("str").def(None),
            kwonly("flex").ann("int").def(None),
            kwonly("visible").ann("VisibleType").def(true),
        },
    .doc = R"doc(:param ui_name: Name which is visible in the user interface.
:param method: Name of the controller method that receives the conversation.
:param first_message: First message shown in the chat. With None (the default), the platform's default
    message is shown.
:param placeholder: Placeholder text of the prompt. With None (the default), the platform's default is shown.
:param flex: Width of the chat, a value between 0 and 100.
:param visible: Visibility of the chat. Use a constraint when the visibility depends on other fields.)doc",
    .body = [](Call& c) -> py::object {
        py::handle self = c.self();
        // A conversation always runs as a long-running job and has no tooltip.
        if (!init_field(c, {c[1], c[2], Py_True, c[6], Py_False, c[5], Py_None}, button_init_keywords)) return {};
        if (!store_attr(self, n_first_message, c[3]) || !store_attr(self, n_placeholder, c[4])) return {};
        return py::none();
    },
    .uses_super = true,
};

const Fn chat_generate_entity_type{
    .name = "_generate_entity_type",
    .params = {arg("self"), arg("name").ann("str"), starstar("__").ann("Any")},
    .returns = "dict",
    .body = [](Call& c) -> py::object {
        py::handle self = c.self();
        // The button dict for the path alone, then the two texts of the chat.
        py::object entity = call_method_or_null(c.super(), n_generate_entity_type, {c[1]});
        if (!entity) return {};
        py::object first_message = attr_or_null(self, n_first_message);
        if (!first_message || !store_item(entity, n_first_message, first_message)) return {};
        py::object placeholder = attr_or_null(self, n_placeholder);
        if (!placeholder || !store_item(entity, n_placeholder, placeholder)) return {};
        return entity;
    },
    .uses_super = true,
};

// The value is a ChatConversation (or None), its wire form the id of the conversation's latest exchange.

const Fn chat_serialize_param{
    .name = "_serialize_param",
    .params = {arg("value").ann("ChatConversation")},
    .returns = "int",
    .body = [](Call& c) -> py::object { return attr_or_null(c[0], n_latest_exchange_id); },
};

const Fn chat_deserialize_param{
    .name = "_deserialize_param",
    .params =
        {
            arg("value"),
            kwonly("workspace_id").ann("int").def(None),
            kwonly("entity_id").ann("int").def(None),
            kwonly("api").ann("_API").def(None),
        },
    .returns = "Optional[ChatConversation]",
    .body = [](Call& c) -> py::object {
        py::handle value = c[0], workspace_id = c[1], entity_id = c[2], api = c[3];
        if (value.is_none()) return py::none();
        // Exactly int: True, 5.0 and int subclasses are not exchange ids.
        if (!Py_IS_TYPE(value.ptr(), &PyLong_Type))
            return fail(PyExc_TypeError, "Chat cannot be instantiated from a non-integer source id.");
        int known = PyObject_IsTrue(workspace_id.ptr());
        if (known < 0) return {};
        if (!known)
            return fail(PyExc_ValueError, "`workspace_id` is required if API is initiated outside of a ZELVAN app.");
        known = PyObject_IsTrue(entity_id.ptr());
        if (known < 0) return {};
        if (!known)
            return fail(PyExc_ValueError, "`entity_id` is required if API is initiated outside of a ZELVAN app.");
        int given = PyObject_IsTrue(api.ptr());
        if (given < 0) return {};
        py::object client = given ? py::reinterpret_borrow<py::object>(api) : call_or_null(c.global(n_API), {});
        if (!client) return {};
        return call_method_or_null(client, n_get_conversation, {value, workspace_id, entity_id},
                                   &conversation_keywords);
    },
};

}  // namespace

const ClassDef Chat{
    .name = "Chat",
    .bases = {"_ActionButton"},
    .doc = R"doc(.. warning:: This is a beta feature.

Chat panel through which the user holds a conversation, for instance with a language model. Every
message is sent to the controller method that the chat names; the method receives the conversation
as the value of the chat in ``params``.

The value is a :class:`ChatConversation`, or None.

Example::

    import zelvan as zln

    # in the parametrization
    chat = zln.Chat('Assistant', method='call_assistant', first_message='How can I help you?')

    # in the controller
    def call_assistant(self, params, **kwargs):
        conversation = params.chat
        ...)doc",
    .members =
        {
            attr("_type", "chat-button"),
            method(chat_init),
            method(chat_generate_entity_type),
            method(chat_serialize_param, {as_static}),
            method(chat_deserialize_param, {as_static}),
        },
};

}  // namespace zp::classes
