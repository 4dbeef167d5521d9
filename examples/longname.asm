; Names longer than a hundred characters, as generated code and mangled names produce them: a
; dictionary entry this long fills a quarter of a block.
segment code public class=CODE
extern print_string
global configuration_reader_for_the_example_program_that_has_a_name_much_longer_than_one_hundred_characters_in_all
global configuration_writer_for_the_example_program_that_has_a_name_much_longer_than_one_hundred_characters_in_all_too

configuration_reader_for_the_example_program_that_has_a_name_much_longer_than_one_hundred_characters_in_all:
        call far print_string
        retf
configuration_writer_for_the_example_program_that_has_a_name_much_longer_than_one_hundred_characters_in_all_too:
        retf
