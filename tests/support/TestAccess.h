#pragma once
// The tests' way to the steps a class keeps private: the class names TestAccess a
// friend, and TestAccess::step(object, arguments...) calls object._step(arguments...).

#include <utility>

namespace velt {

struct TestAccess {
#define VELT_TEST_STEP(step)                                                   \
    template <class Object, class... Args>                                     \
    static decltype(auto) step(Object&& object, Args&&... args) {              \
        return std::forward<Object>(object)._##step(std::forward<Args>(args)...); \
    }

    VELT_TEST_STEP(apply)
    VELT_TEST_STEP(apply_compensation)
    VELT_TEST_STEP(apply_new_config)
    VELT_TEST_STEP(choose_batch_firmware_archive)
    VELT_TEST_STEP(clear_module_cache)
    VELT_TEST_STEP(edit_settings)
    VELT_TEST_STEP(load_backup)
    VELT_TEST_STEP(open_backup)
    VELT_TEST_STEP(packet_timeout)
    VELT_TEST_STEP(port_changed)
    VELT_TEST_STEP(read)
    VELT_TEST_STEP(read_compensation)
    VELT_TEST_STEP(refresh)
    VELT_TEST_STEP(remove_compensation_row)
    VELT_TEST_STEP(reset_compensation)
    VELT_TEST_STEP(restore_onto_another)
    VELT_TEST_STEP(selected_batch_addresses)
    VELT_TEST_STEP(start_batch_firmware)
    VELT_TEST_STEP(start_batch_settings_backup)
    VELT_TEST_STEP(start_firmware_job)
    VELT_TEST_STEP(tree_menu)
    VELT_TEST_STEP(values)
#undef VELT_TEST_STEP

    // A message as the connection of a session (or of a window's session) would deliver it.
    template <class Object, class Message>
    static void on_message_received(Object& object, const Message& message) {
        if constexpr (requires { object._session; }) {
            object._session->_on_message(message);
        } else {
            object._on_message(message);
        }
    }

    // The widget-free tracker whose decisions the object draws.
    template <class Object>
    static auto& tracker(Object& object) {
        return object._tracker;
    }
};

}  // namespace velt
