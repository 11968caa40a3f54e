#pragma once
// Runs statements through both forms of the evaluator, so every test also
// shows that the compiled form answers exactly as the text form does.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "processes/compiled_expression.h"
#include "processes/expression_parser.h"

namespace expression_test {

// Same bits, or both NaN.
inline bool same_value(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || (a != a && b != b); }

struct BothForms {
    ExpressionVariables list;
    ExpressionParser parser{&list};
    ExpressionSlots slots;
    std::vector<CompiledExpression> programs;
    std::vector<std::pair<int, double>> carried;

    // The result texts of the statements run in order on one list, after
    // `preset`; fails the test where the compiled form differs in a text or
    // in any variable afterwards.
    std::vector<std::string> Run(const std::vector<std::string>& statements,
                                 const std::vector<std::pair<std::string, double>>& preset = {}) {
        for (const auto& [name, value] : preset) {
            list.SetVariable(name, value);
            slots.Intern(name);
        }
        programs.clear();
        for (const std::string& s : statements) programs.emplace_back(s, slots);
        // A frame holds the slots of its time: the values of the former run move into a new one.
        ExpressionFrame frame(slots);
        for (const auto& [slot, value] : carried) frame.Set(slot, value);
        for (const auto& [name, value] : preset) frame.Set(slots.Find(name), value);

        std::vector<std::string> texts;
        for (std::size_t i = 0; i < statements.size(); ++i) {
            texts.emplace_back(parser.Parse(statements[i]));
            double value = 0.0;
            programs[i].Run(frame, value);
            EXPECT_EQ(texts.back(), frame.ResultText()) << "compiled form of: " << statements[i];
        }
        carried.clear();
        for (int slot = 0; slot < frame.Size(); ++slot) {
            double v;
            if (frame.Get(slot, v)) carried.emplace_back(slot, v);
        }
        EXPECT_EQ(static_cast<int>(carried.size()), list.Count());
        for (int i = 0; i < list.Count(); ++i) {
            double v = 0.0;
            EXPECT_TRUE(frame.Get(slots.Find(list.At(i).name), v)) << list.At(i).name;
            EXPECT_TRUE(same_value(v, list.At(i).value)) << list.At(i).name << ": " << v << " vs " << list.At(i).value;
        }
        return texts;
    }

    std::string One(const std::string& statement, const std::vector<std::pair<std::string, double>>& preset = {}) {
        return Run({statement}, preset).back();
    }
};

}  // namespace expression_test
