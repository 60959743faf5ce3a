/*
 * Tests for ServiceBuilder and ActionBuilder that check built records through to_json_text, so
 * member order and left-out members are pinned to exact text. ServiceBuilder::build returns a
 * config and the list of added action specs. The config's service.actions holds the action names
 * in the order they were added. A builder with no changes gives context "core", class "user" and
 * status "start". ActionBuilder setters replace any earlier value, and env keeps the last value
 * given for each key.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "mivo_proc_sdk/builders.hpp"
#include "mivo_proc_sdk/json_codec.hpp"

namespace mivo::proc {
namespace {

// Wraps the built config in ServiceSetInput, so the text matches the params a service.set call
// carries. The builder is taken by value and built as an rvalue, the same way the tests call
// build.
std::string service_set_text(ServiceBuilder builder) {
    return to_json_text(ServiceSetInput{.config = std::move(builder).build().config});
}

// An unchanged builder writes only the three default texts and the name, and omits the actions
// member. No action specs are returned.
TEST(ServiceBuilder, DefaultsAloneGiveClassNameAndStatus) {
    ServiceBuildResult result = ServiceBuilder("svc").build();
    EXPECT_EQ(to_json_text(result.config),
              R"({"context_name":"core","service":{"class":"user","name":"svc","status":"start"}})");
    EXPECT_TRUE(result.actions.empty());
}

// Repeated names are not merged. Both the name list and the spec list keep three entries in the
// order they were added.
TEST(ServiceBuilder, ActionsKeepTheOrderAddedAndRepeatedNames) {
    ServiceBuildResult result = ServiceBuilder("svc")
                                    .action(ActionBuilder("b", "run-b").build())
                                    .action(ActionBuilder("a", "run-a").build())
                                    .action(ActionBuilder("b", "run-b2").build())
                                    .build();
    EXPECT_EQ(result.config.service.actions, (StringList{"b", "a", "b"}));
    ASSERT_EQ(result.actions.size(), 3u);
    EXPECT_EQ(result.actions[0].script, "run-b");
    EXPECT_EQ(result.actions[1].script, "run-a");
    EXPECT_EQ(result.actions[2].script, "run-b2");
}

TEST(ServiceBuilder, DescribedServiceWithTwoActionsWritesTheseMembersOnly) {
    ServiceBuilder builder("svc");
    builder.description = "two of them";
    // action returns the builder, so calls chain on a named builder as well as on a temporary.
    builder.action(ActionBuilder("x", "1").build()).action(ActionBuilder("y", "2").build());
    EXPECT_EQ(service_set_text(std::move(builder)),
              R"({"config":{"context_name":"core","service":{"actions":["x","y"],"class":"user",)"
              R"("description":"two of them","name":"svc","status":"start"}}})");
}

// An empty class or status drops that member. An empty context_name is still written as "".
TEST(ServiceBuilder, EmptyTextsAreLeftOutButContextNameIsAlwaysSent) {
    ServiceBuilder builder("svc");
    builder.class_ = "";
    builder.status = "";
    builder.context_name = "";
    EXPECT_EQ(service_set_text(std::move(builder)),
              R"({"config":{"context_name":"","service":{"name":"svc"}}})");
}

TEST(ServiceBuilder, DependenciesCarryOnlyTheFilledLists) {
    struct Case {
        StringList requires_list, after;
        std::string service;
    };
    // Each case gives a requires list, an after list and the expected service text. The
    // dependencies object appears only when a list is non-empty and holds only the non-empty
    // lists. The C++ field requires_ is written as "requires".
    const Case cases[] = {
        {{}, {}, R"({"class":"user","name":"s","status":"start"})"},
        {{}, {"db"}, R"({"class":"user","dependencies":{"after":["db"]},"name":"s","status":"start"})"},
        {{"db"}, {}, R"({"class":"user","dependencies":{"requires":["db"]},"name":"s","status":"start"})"},
        {{"r"}, {"a1", "a2"},
         R"({"class":"user","dependencies":{"after":["a1","a2"],"requires":["r"]},"name":"s","status":"start"})"},
    };
    for (const auto& c : cases) {
        ServiceBuilder builder("s");
        builder.requires_ = c.requires_list;
        builder.after = c.after;
        EXPECT_EQ(to_json_text(std::move(builder).build().config.service), c.service);
    }
}

// critical stays nullopt unless set to true, so the default writes no critical member.
TEST(ServiceBuilder, CriticalIsSentOnlyWhenTrue) {
    ServiceBuilder critical("s");
    critical.critical = true;
    EXPECT_EQ(std::move(critical).build().config.service.critical, std::optional<bool>(true));
    EXPECT_EQ(ServiceBuilder("s").build().config.service.critical, std::nullopt);
}

TEST(ActionBuilder, NewSpecHoldsOnlyNameAndScript) {
    EXPECT_EQ(to_json_text(ActionBuilder("n", "s").build()), R"({"name":"n","script":"s"})");
}

// interpreter and stop_signal are each set twice, and the second value wins. env sets A to "1" and
// then "3", leaving one A entry with "3".
TEST(ActionBuilder, SettersReplaceAndEnvKeepsTheLastValuePerKey) {
    ActionSpec spec = ActionBuilder("n", "s")
                          .interpreter("sh")
                          .interpreter("exec")
                          .stop_signal("SIGINT")
                          .stop_signal("SIGTERM")
                          .env("A", "1")
                          .env("B", "2")
                          .env("A", "3")
                          .build();
    EXPECT_EQ(spec.interpreter, std::optional<std::string>("exec"));
    EXPECT_EQ(spec.stop_signal, std::optional<std::string>("SIGTERM"));
    EXPECT_EQ(spec.env, (std::optional<EnvMap>(EnvMap{{"A", "3"}, {"B", "2"}})));
}

// The public spec member can be edited between setter calls, and both kinds of change reach the
// built spec.
TEST(ActionBuilder, NamedBuilderTakesDirectFieldChangesBetweenCalls) {
    ActionBuilder builder("n", "s");
    builder.interpreter("exec");
    builder.spec.is_process = true;
    builder.spec.stop_timeout_ms = 10;
    builder.env("K", "V");
    EXPECT_EQ(to_json_text(std::move(builder).build()),
              R"({"env":{"K":"V"},"interpreter":"exec","is_process":true,"name":"n",)"
              R"("script":"s","stop_timeout_ms":10})");
}

}  // namespace
}  // namespace mivo::proc
