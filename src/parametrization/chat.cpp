// chat.cpp: the chat panel, a button that holds a conversation with a controller method (Chat).
#include "classes.h"
#include "evaluation.h"

namespace zp::classes {

using namespace zk;

namespace {

// Declared ahead so that the class definition can list methods whose bodies come after it. A chat
// goes through them in turn: the constructor sets it up as an action button and keeps its two
// texts, the entity type step adds those texts to the button's dict, and the last two turn its
// value into an exchange id and back into a conversation.
extern const Fn chat_init, chat_generate_entity_type, chat_serialize_param, chat_deserialize_param;

}  // namespace

// The two conversion methods are static: they get the value and, for the way back, the ids as
// arguments, and read nothing from a chat instance. The base is given by name and has to be a
// class that is created before this one.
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

namespace {

// Names for the last five values that the constructor hands to `init_field`; the two before them,
// the label and the method name, stay positional. Names and values are matched by place, so a
// change in one list needs the same change in the other.
const Keywords button_init_keywords{"longpoll", "visible", "always_available", "flex", "description"};

// Only the label and the method name can be given by position; the rest must be named by the
// caller.
constexpr auto chat_init_signature = params(
    arg("self"),
    arg("ui_name").ann("str"),
    arg("method").ann("str"),
    kwonly("first_message").ann("str").def(None),
    kwonly("placeholder").ann("str").def(None),
    kwonly("flex").ann("int").def(None),
    kwonly("visible").ann("VisibleType").def(true));

const Fn chat_init{
    .name = "__init__",
    .params = chat_init_signature,
    .doc = R"doc(:param ui_name: Name which is visible in the user interface.
:param method: Name of the controller method that receives the conversation.
:param first_message: First message shown in the chat. With None (the default), the platform's default
    message is shown.
:param placeholder: Placeholder text of the prompt. With None (the default), the platform's default is shown.
:param flex: Width of the chat, a value between 0 and 100.
:param visible: Visibility of the chat. Use a constraint when the visibility depends on other fields.)doc",
    .body = [](Call& c) -> py::object {
        Args<chat_init_signature> a(c);
        py::handle self = a.self();
        // A conversation always runs as a long-running job and has no tooltip.
        if (!init_field(c, {a["ui_name"], a["method"], Py_True, a["visible"], Py_False, a["flex"], Py_None},
                        button_init_keywords))
            return {};
        // Stored as given, None included, and read again by `_generate_entity_type`. If the first
        // store fails, the second is not tried and the error goes to the caller.
        if (!store_attr(self, "first_message"_n, a["first_message"]) ||
            !store_attr(self, "placeholder"_n, a["placeholder"]))
            return {};
        return py::none();
    },
    .uses_super = true,
};

const Fn chat_generate_entity_type{
    .name = "_generate_entity_type",
    .params = entity_type_signature,
    .returns = "dict",
    .body = [](Call& c) -> py::object {
        Args<entity_type_signature> a(c);
        py::handle self = a.self();
        // The button dict for the path alone, then the two texts of the chat.
        py::object entity = call_method_or_null(c.super(), "_generate_entity_type"_n, {a["name"]});
        if (!entity) return {};
        // Read from the instance when the definition is made, so the dict shows the value the
        // attribute has at that moment. A None is stored as None under its key, not left out.
        py::object first_message = attr_or_null(self, "first_message"_n);
        if (!first_message || !store_item(entity, "first_message"_n, first_message)) return {};
        py::object placeholder = attr_or_null(self, "placeholder"_n);
        if (!placeholder || !store_item(entity, "placeholder"_n, placeholder)) return {};
        return entity;
    },
    .uses_super = true,
};

// The value is a ChatConversation (or None), its wire form the id of the conversation's latest exchange.

constexpr auto chat_serialize_param_signature = params(arg("value").ann("ChatConversation"));

// The reverse of `_deserialize_param`: it reduces a conversation to the one id from which that
// method can fetch it again. The value must carry `_latest_exchange_id`; if it lacks the
// attribute, the error of the read is what the caller sees.
const Fn chat_serialize_param{
    .name = "_serialize_param",
    .params = chat_serialize_param_signature,
    .returns = "int",
    .body = [](Call& c) -> py::object {
        Args<chat_serialize_param_signature> a(c);
        return attr_or_null(a["value"], "_latest_exchange_id"_n);
    },
};

// Names for the last two of the three values passed to `_get_conversation`; the exchange id before
// them is positional.
const Keywords conversation_keywords{"workspace_id", "entity_id"};

constexpr auto chat_deserialize_param_signature = params(
    arg("value"),
    kwonly("workspace_id").ann("int").def(None),
    kwonly("entity_id").ann("int").def(None),
    kwonly("api").ann("_API").def(None));

// Checks run from the value to the ids: None returns at once, so an empty chat needs neither ids
// nor a client. After that comes the type of the value, then the workspace, then the entity, and
// the first that fails decides the error.
const Fn chat_deserialize_param{
    .name = "_deserialize_param",
    .params = chat_deserialize_param_signature,
    .returns = "Optional[ChatConversation]",
    .body = [](Call& c) -> py::object {
        Args<chat_deserialize_param_signature> a(c);
        py::handle value = a["value"], workspace_id = a["workspace_id"], entity_id = a["entity_id"], api = a["api"];
        if (value.is_none()) return py::none();
        // Exactly int: True, 5.0 and int subclasses are not exchange ids.
        if (!Py_IS_TYPE(value.ptr(), &PyLong_Type))
            return fail(PyExc_TypeError, "Chat cannot be instantiated from a non-integer source id.");
        // Tested for truth, not for None, so an id of 0 is refused just like a missing one. A
        // negative result means that the truth test itself raised, and that error is passed on.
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
        // A client passed by the caller is used as it is; without one, `API` is looked up in the
        // module's globals at this moment and called with no arguments. This comes after the
        // checks, so no client is made for input that is refused.
        py::object client = given ? py::reinterpret_borrow<py::object>(api) : call_or_null(c.global("API"_n), {});
        if (!client) return {};
        return call_method_or_null(client, "_get_conversation"_n, {value, workspace_id, entity_id},
                                   &conversation_keywords);
    },
};

}  // namespace

}  // namespace zp::classes
