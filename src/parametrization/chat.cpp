// chat.cpp: the chat panel, a button that holds a conversation with a controller method (Chat).
#include "classes.h"

namespace zp::classes {

using namespace zk;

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
        },
};

}  // namespace zp::classes
