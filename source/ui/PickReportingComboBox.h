#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace zel::ui
{
// A combo box that reports every item the user picks, also the one it already shows: JUCE's box
// only reports changes, so picking the shown item again would otherwise do nothing. It keeps
// showing the last pick.
class PickReportingComboBox : public juce::ComboBox, private juce::ComboBox::Listener
{
public:
    explicit PickReportingComboBox (const juce::String& name = {})
        : juce::ComboBox (name)
    {
        addListener (this);
    }

    ~PickReportingComboBox() override { removeListener (this); }

    // Called on the message thread with the item id after each pick from the list, each keyboard
    // or mouse-wheel step, and each selection made with a notification; 0 when nothing is selected.
    std::function<void (int itemId)> onPick;

    void showPopup() override
    {
        // Every showing copies the box's list, so the items carry their pick reporter into the popup.
        for (juce::PopupMenu::MenuItemIterator items (*getRootMenu(), true); items.next();)
            if (auto& item = items.getItem(); item.itemID != 0)
                item.customCallback = new PickReporter (*this, item.itemID);

        juce::ComboBox::showPopup();
    }

private:
    // Runs when the user triggers an item of the popup, by mouse, keyboard or accessibility client.
    // It answers "no result", so the box's own handling of the popup does nothing more.
    struct PickReporter : juce::PopupMenu::CustomCallback
    {
        PickReporter (PickReportingComboBox& box, int id)
            : owner (&box),
              itemId (id)
        {
        }

        bool menuItemTriggered() override
        {
            if (owner != nullptr)
                owner->itemPicked (itemId);
            return false;
        }

        juce::Component::SafePointer<PickReportingComboBox> owner;
        int itemId;
    };

    void itemPicked (int itemId)
    {
        if (itemId != getSelectedId())
            setSelectedId (itemId, juce::sendNotificationSync); // reported through comboBoxChanged
        else if (onPick != nullptr)
            onPick (itemId);
    }

    void comboBoxChanged (juce::ComboBox*) override
    {
        if (onPick != nullptr)
            onPick (getSelectedId());
    }
};
} // namespace zel::ui
