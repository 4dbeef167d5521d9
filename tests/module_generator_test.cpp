// The generator that large tests and the benchmark rely on: it must give assembled objects of the
// shapes it promises, the same bytes every time.
#include "tests/module_generator.h"
#include "tests/test_files.h"

#include <gtest/gtest.h>

namespace {

TEST(ModuleGenerator, AssemblesEveryModuleTheSameWayTwice) {
  ASSERT_TRUE(nasm_available()) << NASM_MISSING;
  ScratchDir first, second;
  ASSERT_EQ(generate_modules(first.path(), 60), "");
  ASSERT_EQ(generate_modules(second.path(), 60), "");
  for (std::size_t i = 0; i < 60; ++i) {
    std::string object = read_file(first.file(generated_module_name(i) + ".obj"));
    ASSERT_FALSE(object.empty()) << i;
    EXPECT_EQ(static_cast<unsigned char>(object[0]), 0x80) << i;
    EXPECT_EQ(object, read_file(second.file(generated_module_name(i) + ".obj"))) << i;
  }
  // The rarer shapes occur: a long public, an import definition, a communal variable.
  auto object = [&](std::size_t i) {
    return read_file(first.file(generated_module_name(i) + ".obj"));
  };
  EXPECT_NE(object(3).find("_with_a_descriptive_name_"), std::string::npos);
  EXPECT_NE(object(7).find("\x88"), std::string::npos);
  EXPECT_NE(object(7).find("services.dll"), std::string::npos);
  EXPECT_NE(object(11).find(generated_module_name(11) + "_shared"), std::string::npos);
  EXPECT_NE(object(11).find(generated_public_name(11, 'b')), std::string::npos);
  std::string wide = object(13);
  std::size_t table = wide.find(generated_public_name(13, 't'));
  ASSERT_NE(table, std::string::npos);
  EXPECT_EQ(static_cast<unsigned char>(wide[table - 6]),
            0x91);  // type, length, group, segment, name
  // A variant is another module under the same name.
  EXPECT_NE(generated_source(5, 60, 1), generated_source(5, 60));
}

TEST(ModuleGenerator, ReportsWhatNasmRefused) {
  ASSERT_TRUE(nasm_available()) << NASM_MISSING;
  ScratchDir dir;
  write_file(dir.file("bad.asm"), "this is not assembly\n");
  std::string failure = assemble_sources(dir.path(), {"bad"});
  EXPECT_NE(failure.find("bad.asm"), std::string::npos) << failure;
}

}  // namespace
