// Panels as golden text that the whole-program runs on the scripted device
// and the end-to-end runs in a terminal both compare against, as seen
// (Blanks::AS_SEEN): a terminal does not show a blank's foreground.
#pragma once

// The first menu, drawn over the start image's empty cells, kind 1 chosen.
inline const char* const FIRST_MENU =
    "                                                         |\n"
    "                                                         |\n"
    "                                                         |\n"
    "    {I think quorvane would be better if I joined!}        |\n"
    "    I seriously want to distribute quorvane stuff!       |\n"
    "    I really want quorvane to make me something...       |\n"
    "    Could I please get some more info on quorvane?       |\n"
    "    Would you please let me quit this program now?       |\n"
    "                                                         |\n"
    "                                                         |\n"
    "                                                         |\n";

// A fresh form of KIND_JOIN, line 1 highlighted, the cursor at its answer.
inline const char* const JOIN_FORM =
    "{your alias       : [‸····································]}|\n"
    "age and dob      : [····································]|\n"
    "real name        : [····································]|\n"
    "street           : [····································]|\n"
    "country          : [····································]|\n"
    "applying as      : [····································]|\n"
    "voice #          : [····································]|\n"
    "data #           : [····································]|\n"
    "current affils   : [····································]|\n"
    "references       : [····································]|\n"
    "e-mail           : [····································]|\n";

// The member roster at its top position.
inline const char* const ROSTER_TOP =
    "Members: {mirthe}·············({ans}/{asc}/vga/mus/code)       |\n"
    "         {kestrel}············(ans/asc/vga/mus/{code})       |\n"
    "         {orbis}··············({ans}/asc/{vga}/mus/{code})       |\n"
    "         {nightglass}·········({ans}/{asc}/{vga}/mus/code)       |\n"
    "         {zephyr}·············(ans/asc/vga/{mus}/code)       |\n"
    "         {ochre}··············(ans/{asc}/vga/mus/code)       |\n"
    "         {dusk}···············({ans}/asc/vga/{mus}/code)       |\n"
    "         {tallow}·············(ans/asc/{vga}/mus/{code})       |\n"
    "         {cartographer}·······({ans}/{asc}/{vga}/{mus}/{code})       |\n"
    "         {ivy}················(ans/asc/vga/mus/code)       |\n"
    "         {halcyon drift}······(ans/{asc}/vga/{mus}/{code})       |\n";
