// Writes PNG pictures of the plug-in window, rendered headless (no display needed):
//   editor-snapshots OUTPUT_FOLDER
// editor-fresh@1x/@2x: a new instance. editor-snap-signal@1x/@2x: "Snap" applied with the drum
// loop running through it, so the meters show signal.
#include "OfflineRender.h"
#include "PluginEditor.h"

#include <iostream>

namespace
{
bool writePng (juce::Component& component, float scale, const juce::File& file)
{
    const auto image = component.createComponentSnapshot (component.getLocalBounds(), true, scale);
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;
    const bool written = stream.openedOk() && png.writeImageToStream (image, stream);
    std::cout << (written ? "wrote " : "FAILED to write ") << file.getFullPathName() << "\n";
    return written;
}

bool writeBoth (juce::Component& component, const juce::File& folder, const juce::String& name)
{
    return writePng (component, 1.0f, folder.getChildFile (name + "@1x.png")) &&
           writePng (component, 2.0f, folder.getChildFile (name + "@2x.png"));
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: editor-snapshots OUTPUT_FOLDER\n";
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI juce;
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    if (! folder.createDirectory())
    {
        std::cerr << "cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }

    TransientProcessor fresh;
    std::unique_ptr<juce::AudioProcessorEditor> freshEditor (fresh.createEditor());
    bool ok = writeBoth (*freshEditor, folder, "editor-fresh");

    TransientProcessor snap;
    snap.setCurrentProgram (1);
    // Run a stretch of the drum loop through it, ending just after a snare hit so both meters move.
    auto loop = zel::offline::synthesiseDrumLoop (48000.0, 1.03);
    zel::offline::renderInPlace (snap, loop, 48000.0, 512);
    std::unique_ptr<juce::AudioProcessorEditor> snapEditor (snap.createEditor());
    for (int i = 0; i < snapEditor->getNumChildComponents(); ++i)
        if (auto* meter = dynamic_cast<zel::ui::MeterComponent*> (snapEditor->getChildComponent (i)))
            meter->timerCallback();
    ok = writeBoth (*snapEditor, folder, "editor-snap-signal") && ok;
    return ok ? 0 : 1;
}
