/* An LV2 host with the plug-in's own window (lilv + suil, X11): it plays the part of hosts such as
 * jalv and Ardour, whose control values are their own and which apply a UI's port writes at their
 * next cycle, and checks the rule the plug-in keeps with them: the host owns each control port's
 * value, the plug-in runs with it, and the editor changes values only by asking the host.
 *
 * usage: lv2uihost URI SCENARIO   (LV2_PATH finds the bundle; DISPLAY an X server, e.g. Xvfb)
 *   reopen-before-run      a session saved and reopened, the editor opened before any run:
 *                          it writes nothing and shows the host's values
 *   automation             the host ramps a control while the window is open: nothing is written back
 *   keyboard-steps         keyboard steps in the editor while audio runs: each reaches the host's
 *                          port in turn and the last one plays
 *   host-refuses           a host that refuses the UI's writes: its value plays and the editor shows it
 *   default-saved-stopped  a control set back to its default while stopped, then saved: restored as
 *                          saved in a fresh and in a used instance, in either restore order
 *   set-while-stopped      a control the host moves while stopped moves the editor
 *   program-from-host      a program the host chooses through the plug-in's state alone, with the
 *                          window open: its values are asked of the host, once
 * "The editor shows V" is checked as a user sees it: one Up key on the focused knob asks for V + 0.1.
 */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/state/state.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>
#include <suil/suil.h>

#include <math.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define RATE 48000
#define BLOCK 256
#define ATOM_CAPACITY 8192
#define MAX_URIS 256
#define MAX_PORTS 32
#define MAX_WRITES 1024
#define STEP 0.1f

/* Where the editor's Attack knob sits in its fixed-size window (430 x 400 at scale 1). */
#define ATTACK_KNOB_X 95
#define ATTACK_KNOB_Y 225

/* ---------------------------------------------------------------------------------------------- */
static char* uris[MAX_URIS];
static int numUris = 0;
static pthread_mutex_t uriLock = PTHREAD_MUTEX_INITIALIZER;

static LV2_URID mapUri (LV2_URID_Map_Handle h, const char* uri)
{
    (void)h;
    pthread_mutex_lock (&uriLock);
    LV2_URID result = 0;
    for (int i = 0; i < numUris && ! result; ++i)
        if (strcmp (uris[i], uri) == 0)
            result = (LV2_URID)(i + 1);
    if (! result && numUris < MAX_URIS)
    {
        uris[numUris] = strdup (uri);
        result = (LV2_URID)++numUris;
    }
    pthread_mutex_unlock (&uriLock);
    return result;
}

static const char* unmapUri (LV2_URID_Unmap_Handle h, LV2_URID urid)
{
    (void)h;
    pthread_mutex_lock (&uriLock);
    const char* result = urid >= 1 && urid <= (LV2_URID)numUris ? uris[urid - 1] : NULL;
    pthread_mutex_unlock (&uriLock);
    return result;
}

static LV2_URID_Map map = { NULL, mapUri };
static LV2_URID_Unmap unmap = { NULL, unmapUri };

static void sleepMs (int ms)
{
    struct timespec t = { ms / 1000, (long)(ms % 1000) * 1000000L };
    nanosleep (&t, NULL);
}

typedef struct
{
    LV2_Atom_Sequence seq;
    uint8_t body[ATOM_CAPACITY];
} AtomBuf;

typedef struct
{
    uint32_t port;
    float value;
} PortValue;

/* One plug-in instance and the host's side of its ports. The lock guards the ports and queues. */
typedef struct
{
    LilvInstance* instance;
    float control[MAX_PORTS]; /* the host's values: inputs it owns, outputs the plug-in reports */
    float audio[4][BLOCK];
    AtomBuf atoms[MAX_PORTS];
    pthread_mutex_t lock;
    /* The UI's writes have a lock of their own that is never held while the plug-in runs, as a
       host's queue from its UI thread is: the plug-in's run() and its window share locks of their
       own, and a UI write that waited for a whole cycle could deadlock against them. */
    pthread_mutex_t writesLock;
    PortValue queued[MAX_WRITES]; /* UI writes, applied at the next cycle */
    int numQueued;
    PortValue written[MAX_WRITES]; /* every write the UI made */
    int numWritten;
    int refuseWrites;
    float notified[MAX_PORTS]; /* what the UI was last told of each control port */
    long cycles;
    /* a ramp the host plays on one control, one step per cycle */
    int rampPort;
    float rampStep, rampEnd;
    pthread_t thread;
    int running;
} Host;

static LilvWorld* world;
static const LilvPlugin* plugin;
static const LV2_Feature* instanceFeatures[5];
static LilvNode *controlClass, *audioClass, *atomClass, *inputClass;
static uint32_t numPorts;
static int failures = 0;

static void fail (const char* what)
{
    fprintf (stderr, "FAIL: %s\n", what);
    ++failures;
}

static int portIndex (const char* symbol)
{
    LilvNode* node = lilv_new_string (world, symbol);
    const LilvPort* port = lilv_plugin_get_port_by_symbol (plugin, node);
    lilv_node_free (node);
    if (! port)
    {
        fprintf (stderr, "the plug-in has no port %s\n", symbol);
        exit (2);
    }
    return (int)lilv_port_get_index (plugin, port);
}

static int isControlPort (uint32_t p) { return lilv_port_is_a (plugin, lilv_plugin_get_port_by_index (plugin, p), controlClass); }

static void hostInit (Host* host)
{
    memset (host, 0, sizeof *host);
    pthread_mutex_init (&host->lock, NULL);
    pthread_mutex_init (&host->writesLock, NULL);
    host->rampPort = -1;
    host->instance = lilv_plugin_instantiate (plugin, RATE, instanceFeatures);
    if (! host->instance)
    {
        fprintf (stderr, "instantiate failed\n");
        exit (2);
    }
    float defaults[MAX_PORTS];
    lilv_plugin_get_port_ranges_float (plugin, NULL, NULL, defaults);
    int audioPorts = 0;
    for (uint32_t p = 0; p < numPorts; ++p)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (plugin, p);
        host->notified[p] = NAN;
        if (lilv_port_is_a (plugin, port, audioClass))
            lilv_instance_connect_port (host->instance, p, host->audio[audioPorts++]);
        else if (lilv_port_is_a (plugin, port, controlClass))
        {
            host->control[p] = isnan (defaults[p]) ? 0.0f : defaults[p];
            lilv_instance_connect_port (host->instance, p, &host->control[p]);
        }
        else if (lilv_port_is_a (plugin, port, atomClass))
            lilv_instance_connect_port (host->instance, p, &host->atoms[p]);
    }
    lilv_instance_activate (host->instance);
}

/* One cycle: the UI's writes first (unless refused), the host's own automation, then run(). */
static void hostCycle (Host* host)
{
    pthread_mutex_lock (&host->lock);
    pthread_mutex_lock (&host->writesLock);
    for (int i = 0; i < host->numQueued && ! host->refuseWrites; ++i)
        host->control[host->queued[i].port] = host->queued[i].value;
    host->numQueued = 0;
    pthread_mutex_unlock (&host->writesLock);
    if (host->rampPort >= 0 && host->control[host->rampPort] < host->rampEnd)
        host->control[host->rampPort] = fminf (host->rampEnd, host->control[host->rampPort] + host->rampStep);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < BLOCK; ++i)
            host->audio[c][i] = 0.25f * sinf ((float)(host->cycles * BLOCK + i) * 0.05f);
    for (uint32_t p = 0; p < numPorts; ++p)
    {
        if (! lilv_port_is_a (plugin, lilv_plugin_get_port_by_index (plugin, p), atomClass))
            continue;
        AtomBuf* atom = &host->atoms[p];
        if (lilv_port_is_a (plugin, lilv_plugin_get_port_by_index (plugin, p), inputClass))
        {
            atom->seq.atom.type = mapUri (NULL, LV2_ATOM__Sequence);
            atom->seq.atom.size = sizeof (LV2_Atom_Sequence_Body);
            atom->seq.body.unit = 0;
            atom->seq.body.pad = 0;
        }
        else
        {
            atom->seq.atom.type = mapUri (NULL, LV2_ATOM__Chunk);
            atom->seq.atom.size = ATOM_CAPACITY;
        }
    }
    lilv_instance_run (host->instance, BLOCK);
    ++host->cycles;
    pthread_mutex_unlock (&host->lock);
}

static void* audioThread (void* arg)
{
    Host* host = (Host*)arg;
    while (__atomic_load_n (&host->running, __ATOMIC_ACQUIRE))
    {
        hostCycle (host);
        sleepMs (5); /* about real time: 256 frames at 48 kHz */
    }
    return NULL;
}

static void startAudio (Host* host)
{
    __atomic_store_n (&host->running, 1, __ATOMIC_RELEASE);
    pthread_create (&host->thread, NULL, audioThread, host);
}

static void stopAudio (Host* host)
{
    if (! __atomic_load_n (&host->running, __ATOMIC_ACQUIRE))
        return;
    __atomic_store_n (&host->running, 0, __ATOMIC_RELEASE);
    pthread_join (host->thread, NULL);
}

static void runCycles (Host* host, int n)
{
    for (int i = 0; i < n; ++i)
        hostCycle (host);
}

static float getPort (Host* host, int port)
{
    pthread_mutex_lock (&host->lock);
    const float value = host->control[port];
    pthread_mutex_unlock (&host->lock);
    return value;
}

static void setPort (Host* host, int port, float value)
{
    pthread_mutex_lock (&host->lock);
    host->control[port] = value;
    pthread_mutex_unlock (&host->lock);
}

static void hostFree (Host* host)
{
    stopAudio (host);
    lilv_instance_deactivate (host->instance);
    lilv_instance_free (host->instance);
    pthread_mutex_destroy (&host->lock);
    pthread_mutex_destroy (&host->writesLock);
}

/* ---- state, as hosts save and restore it ----------------------------------------------------- */
static const void* getPortValue (const char* symbol, void* userData, uint32_t* size, uint32_t* type)
{
    Host* host = (Host*)userData;
    *size = sizeof (float);
    *type = mapUri (NULL, LV2_ATOM__Float);
    return &host->control[portIndex (symbol)];
}

static void setPortValue (const char* symbol, void* userData, const void* value, uint32_t size, uint32_t type)
{
    Host* host = (Host*)userData;
    if (size == sizeof (float) && type == mapUri (NULL, LV2_ATOM__Float))
        setPort (host, portIndex (symbol), *(const float*)value);
}

static LilvState* saveState (Host* host)
{
    return lilv_state_new_from_instance (plugin, host->instance, &map, NULL, NULL, NULL, NULL, getPortValue, host,
                                         LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, instanceFeatures);
}

/* ---- the UI ---------------------------------------------------------------------------------- */
typedef struct
{
    Display* display;
    Window parent;
    SuilHost* suilHost;
    SuilInstance* instance;
    const LV2UI_Idle_Interface* idle;
    Host* host;
} Ui;

static void uiWrite (SuilController controller, uint32_t port, uint32_t size, uint32_t protocol, const void* buffer)
{
    Host* host = (Host*)controller;
    if (protocol != 0 || size != sizeof (float) || port >= numPorts)
        return;
    pthread_mutex_lock (&host->writesLock);
    const float value = *(const float*)buffer;
    if (host->numWritten < MAX_WRITES)
        host->written[host->numWritten++] = (PortValue){ port, value };
    if (host->numQueued < MAX_WRITES)
        host->queued[host->numQueued++] = (PortValue){ port, value };
    pthread_mutex_unlock (&host->writesLock);
}

static uint32_t uiPortIndex (SuilController controller, const char* symbol)
{
    (void)controller;
    return (uint32_t)portIndex (symbol);
}

/* Tells the UI of every control port that changed since it was last told, as hosts do after their
   cycles; at the UI's start that is every control port. Calls into the UI without the host's lock. */
static void uiNotify (Ui* ui)
{
    PortValue events[MAX_PORTS];
    int n = 0;
    pthread_mutex_lock (&ui->host->lock);
    for (uint32_t p = 0; p < numPorts; ++p)
        if (isControlPort (p) && ! (ui->host->notified[p] == ui->host->control[p]))
        {
            ui->host->notified[p] = ui->host->control[p];
            events[n++] = (PortValue){ p, ui->host->control[p] };
        }
    pthread_mutex_unlock (&ui->host->lock);
    for (int i = 0; i < n; ++i)
        suil_instance_port_event (ui->instance, events[i].port, sizeof (float), 0, &events[i].value);
}

/* The host's UI loop for a while: X events, port events, the UI's idle call. */
static void uiPump (Ui* ui, int ms)
{
    for (int elapsed = 0; elapsed <= ms; elapsed += 10)
    {
        while (XPending (ui->display))
        {
            XEvent event;
            XNextEvent (ui->display, &event);
        }
        uiNotify (ui);
        if (ui->idle)
            ui->idle->idle (suil_instance_get_handle (ui->instance));
        sleepMs (10);
    }
}

static int ignoreBadAtom (Display* display, XErrorEvent* error)
{
    (void)display;
    if (error->error_code != BadAtom)
        fprintf (stderr, "X error %d (request %d)\n", error->error_code, error->request_code);
    return 0;
}

static void uiOpen (Ui* ui, Host* host)
{
    memset (ui, 0, sizeof *ui);
    ui->host = host;
    ui->display = XOpenDisplay (NULL);
    if (! ui->display)
    {
        fprintf (stderr, "no X display\n");
        exit (2);
    }
    XSetErrorHandler (ignoreBadAtom);
    ui->parent = XCreateSimpleWindow (ui->display, DefaultRootWindow (ui->display), 0, 0, 430, 400, 0, 0, 0);
    XMapRaised (ui->display, ui->parent);
    XSync (ui->display, False);

    LilvUIs* uis = lilv_plugin_get_uis (plugin); /* a new collection, freed once the UI is made */
    LilvIter* it = lilv_uis_begin (uis);
    const LilvUI* lilvUi = lilv_uis_get (uis, it);
    LilvNode* x11 = lilv_new_uri (world, LV2_UI__X11UI);
    if (! lilvUi || ! lilv_ui_is_a (lilvUi, x11))
    {
        fprintf (stderr, "the plug-in has no X11 UI\n");
        exit (2);
    }
    char* bundle = lilv_file_uri_parse (lilv_node_as_uri (lilv_ui_get_bundle_uri (lilvUi)), NULL);
    char* binary = lilv_file_uri_parse (lilv_node_as_uri (lilv_ui_get_binary_uri (lilvUi)), NULL);

    ui->suilHost = suil_host_new (uiWrite, uiPortIndex, NULL, NULL);
    LV2_Feature mapFeature = { LV2_URID__map, &map };
    LV2_Feature unmapFeature = { LV2_URID__unmap, &unmap };
    LV2_Feature parentFeature = { LV2_UI__parent, (void*)(uintptr_t)ui->parent };
    LV2_Feature instanceFeature = { LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle (host->instance) };
    LV2_Feature idleFeature = { LV2_UI__idleInterface, NULL };
    const LV2_Feature* features[] = { &mapFeature, &unmapFeature, &parentFeature, &instanceFeature, &idleFeature, NULL };
    ui->instance = suil_instance_new (ui->suilHost, host, LV2_UI__X11UI, lilv_node_as_uri (lilv_plugin_get_uri (plugin)),
                                      lilv_node_as_uri (lilv_ui_get_uri (lilvUi)), LV2_UI__X11UI, bundle, binary, features);
    lilv_free (bundle);
    lilv_free (binary);
    lilv_node_free (x11);
    lilv_uis_free (uis);
    if (! ui->instance)
    {
        fprintf (stderr, "the UI did not start\n");
        exit (2);
    }
    ui->idle = (const LV2UI_Idle_Interface*)suil_instance_extension_data (ui->instance, LV2_UI__idleInterface);
    uiNotify (ui); /* hosts send every control's value as the UI opens */
    uiPump (ui, 300);
}

static void uiClose (Ui* ui)
{
    suil_instance_free (ui->instance);
    suil_host_free (ui->suilHost);
    XDestroyWindow (ui->display, ui->parent);
    XCloseDisplay (ui->display);
}

/* A click on the Attack knob gives it the keyboard focus, as a user does; it moves nothing. */
static void focusAttackKnob (Ui* ui)
{
    XTestFakeMotionEvent (ui->display, -1, ATTACK_KNOB_X, ATTACK_KNOB_Y, CurrentTime);
    XTestFakeButtonEvent (ui->display, 1, True, CurrentTime);
    XTestFakeButtonEvent (ui->display, 1, False, CurrentTime);
    XFlush (ui->display);
    uiPump (ui, 200);
}

static void pressUp (Ui* ui)
{
    const KeyCode up = XKeysymToKeycode (ui->display, XK_Up);
    XTestFakeKeyEvent (ui->display, up, True, CurrentTime);
    XTestFakeKeyEvent (ui->display, up, False, CurrentTime);
    XFlush (ui->display);
}

static int numWritten (Host* host)
{
    pthread_mutex_lock (&host->writesLock);
    const int n = host->numWritten;
    pthread_mutex_unlock (&host->writesLock);
    return n;
}

static void printWrites (Host* host, int from)
{
    pthread_mutex_lock (&host->writesLock);
    for (int i = from; i < host->numWritten; ++i)
        fprintf (stderr, "  UI wrote port %u = %g\n", host->written[i].port, host->written[i].value);
    pthread_mutex_unlock (&host->writesLock);
}

static int near (float a, float b) { return fabsf (a - b) < 1.0e-3f; }

static void expectPort (Host* host, const char* symbol, float expected, const char* when)
{
    const float value = getPort (host, portIndex (symbol));
    printf ("%s: %s=%g\n", when, symbol, value);
    if (! near (value, expected))
    {
        fprintf (stderr, "%s: %s holds %g, expected %g\n", when, symbol, value, expected);
        fail (when);
    }
}

static void expectNoWrites (Host* host, int from, const char* when)
{
    if (numWritten (host) != from)
    {
        printWrites (host, from);
        fail (when);
    }
}

/* The editor shows `value` for Attack if one Up key asks the host for value + 0.1, and nothing else. */
static void expectEditorShowsAttack (Ui* ui, float value, const char* when)
{
    const int from = numWritten (ui->host);
    pressUp (ui);
    uiPump (ui, 300);
    const int attack = portIndex ("attack");
    pthread_mutex_lock (&ui->host->writesLock);
    const int ok = ui->host->numWritten == from + 1 && ui->host->written[from].port == (uint32_t)attack &&
                   near (ui->host->written[from].value, value + STEP);
    pthread_mutex_unlock (&ui->host->writesLock);
    printf ("%s: one Up key on Attack\n", when);
    if (! ok)
    {
        fprintf (stderr, "%s: expected one write of attack = %g\n", when, value + STEP);
        printWrites (ui->host, from);
        fail (when);
    }
}

/* ---- the scenarios --------------------------------------------------------------------------- */

/* A host (Qtractor, say) reopens a session: the plug-in's saved state, then the saved control values.
   The window is opened before the transport has ever run. */
static void reopenBeforeRun (void)
{
    Host saved;
    hostInit (&saved);
    setPort (&saved, portIndex ("attack"), 60.0f); /* set while the transport was stopped */
    setPort (&saved, portIndex ("sustain"), -40.0f);
    LilvState* session = saveState (&saved);
    hostFree (&saved);

    Host host;
    hostInit (&host);
    lilv_state_restore (session, host.instance, setPortValue, &host, 0, instanceFeatures);
    Ui ui;
    uiOpen (&ui, &host);
    uiPump (&ui, 500);
    expectNoWrites (&host, 0, "opening the editor writes nothing");
    expectPort (&host, "attack", 60.0f, "reopened");
    expectPort (&host, "sustain", -40.0f, "reopened");
    focusAttackKnob (&ui);
    expectEditorShowsAttack (&ui, 60.0f, "the editor shows the session's attack");
    runCycles (&host, 2);
    expectPort (&host, "attack_out", 60.0f + STEP, "the first run plays the edit");
    expectPort (&host, "sustain_out", -40.0f, "the first run plays the session");
    uiClose (&ui);
    hostFree (&host);
    lilv_state_free (session);
}

static void automation (void)
{
    Host host;
    hostInit (&host);
    Ui ui;
    uiOpen (&ui, &host);
    /* A ramp off the parameter's 0.1 grid, one step per cycle, for about two seconds. */
    pthread_mutex_lock (&host.lock);
    host.rampPort = portIndex ("attack");
    host.rampStep = 0.137f;
    host.rampEnd = 50.0f;
    pthread_mutex_unlock (&host.lock);
    startAudio (&host);
    for (int waited = 0; waited < 20000 && getPort (&host, portIndex ("attack")) < 50.0f; waited += 100)
        uiPump (&ui, 100);
    uiPump (&ui, 200);
    stopAudio (&host);
    uiPump (&ui, 200);
    expectNoWrites (&host, 0, "host automation is never written back");
    expectPort (&host, "attack", 50.0f, "after the ramp");
    runCycles (&host, 1);
    expectPort (&host, "attack_out", 50.0f, "after the ramp");
    uiClose (&ui);
    hostFree (&host);
}

static void keyboardSteps (void)
{
    Host host;
    hostInit (&host);
    Ui ui;
    uiOpen (&ui, &host);
    focusAttackKnob (&ui);
    startAudio (&host);
    const int steps = 50;
    for (int i = 0; i < steps; ++i)
    {
        pressUp (&ui);
        uiPump (&ui, 20);
    }
    uiPump (&ui, 500);
    stopAudio (&host);
    uiPump (&ui, 200);

    /* Each step asked the host for its value, in order, and nothing else was asked. */
    const int attack = portIndex ("attack");
    pthread_mutex_lock (&host.writesLock);
    int ok = host.numWritten == steps;
    for (int i = 0; ok && i < steps; ++i)
        ok = host.written[i].port == (uint32_t)attack && near (host.written[i].value, (float)(i + 1) * STEP);
    pthread_mutex_unlock (&host.writesLock);
    printf ("%d steps, %d writes\n", steps, numWritten (&host));
    if (! ok)
    {
        printWrites (&host, 0);
        fail ("every step is written to the host, in order");
    }
    expectPort (&host, "attack", (float)steps * STEP, "after the steps");
    runCycles (&host, 1);
    expectPort (&host, "attack_out", (float)steps * STEP, "after the steps");
    uiClose (&ui);
    hostFree (&host);
}

static void hostRefuses (void)
{
    Host host;
    hostInit (&host);
    setPort (&host, portIndex ("attack"), 20.0f);
    Ui ui;
    uiOpen (&ui, &host);
    focusAttackKnob (&ui);
    pthread_mutex_lock (&host.lock);
    host.refuseWrites = 1; /* Ardour refuses them while it plays automation */
    pthread_mutex_unlock (&host.lock);
    startAudio (&host);
    uiPump (&ui, 200);
    const int from = numWritten (&host);
    pressUp (&ui);
    uiPump (&ui, 1000);
    stopAudio (&host);
    uiPump (&ui, 200);
    if (numWritten (&host) != from + 1)
    {
        printWrites (&host, from);
        fail ("the edit was asked of the host once");
    }
    expectPort (&host, "attack", 20.0f, "the host refused");
    expectPort (&host, "attack_out", 20.0f, "the host's value plays");
    expectEditorShowsAttack (&ui, 20.0f, "the editor shows the host's value");
    uiClose (&ui);
    hostFree (&host);
}

/* A control is set back to its default while the plug-in does not run, and the session is saved;
   it is then restored into a fresh instance and into one that ran with another value, with the
   plug-in's state first (as lilv does) and with the port values first. */
static void defaultSavedStopped (void)
{
    Host saved;
    hostInit (&saved);
    setPort (&saved, portIndex ("attack"), 25.0f);
    runCycles (&saved, 4);
    setPort (&saved, portIndex ("attack"), 0.0f);
    LilvState* session = saveState (&saved);
    hostFree (&saved);

    for (int used = 0; used <= 1; ++used)
        for (int portsFirst = 0; portsFirst <= 1; ++portsFirst)
        {
            Host host;
            hostInit (&host);
            if (used)
            {
                setPort (&host, portIndex ("attack"), 10.0f);
                runCycles (&host, 4);
            }
            if (portsFirst)
            {
                lilv_state_emit_port_values (session, setPortValue, &host);
                lilv_state_restore (session, host.instance, NULL, NULL, 0, instanceFeatures);
            }
            else
                lilv_state_restore (session, host.instance, setPortValue, &host, 0, instanceFeatures);
            runCycles (&host, 4);
            char when[128];
            snprintf (when, sizeof when, "restored into a %s instance, %s first", used ? "used" : "fresh",
                      portsFirst ? "ports" : "state");
            expectPort (&host, "attack", 0.0f, when);
            expectPort (&host, "attack_out", 0.0f, when);
            hostFree (&host);
        }
    lilv_state_free (session);
}

static void setWhileStopped (void)
{
    Host host;
    hostInit (&host);
    runCycles (&host, 4);
    Ui ui;
    uiOpen (&ui, &host);
    setPort (&host, portIndex ("attack"), 33.0f); /* the host's own control, transport stopped */
    uiPump (&ui, 300);
    expectNoWrites (&host, 0, "a host value is not written back");
    focusAttackKnob (&ui);
    expectEditorShowsAttack (&ui, 33.0f, "the editor moved with the host's control");
    uiClose (&ui);
    hostFree (&host);
}

/* A program chosen through the host's preset list while the window is open, by a host that restores
   the plug-in's state alone (no port values): the program's values are asked of the host, once. */
static void programFromHost (void)
{
    Host host;
    hostInit (&host);
    runCycles (&host, 4);
    Ui ui;
    uiOpen (&ui, &host);
    char presetUri[256];
    snprintf (presetUri, sizeof presetUri, "%s:preset2", lilv_node_as_uri (lilv_plugin_get_uri (plugin))); /* "Snap" */
    LilvNode* preset = lilv_new_uri (world, presetUri);
    lilv_world_load_resource (world, preset);
    LilvState* state = lilv_state_new_from_world (world, &map, preset);
    if (! state)
    {
        fprintf (stderr, "no preset %s\n", presetUri);
        exit (2);
    }
    lilv_state_restore (state, host.instance, NULL, NULL, 0, instanceFeatures);
    uiPump (&ui, 300);
    startAudio (&host);
    uiPump (&ui, 500);
    stopAudio (&host);
    uiPump (&ui, 200);

    const int attack = portIndex ("attack"), sustain = portIndex ("sustain");
    int attackWrites = 0, sustainWrites = 0, others = 0;
    pthread_mutex_lock (&host.lock);
    for (int i = 0; i < host.numWritten; ++i)
        if (host.written[i].port == (uint32_t)attack && near (host.written[i].value, 70.0f))
            ++attackWrites;
        else if (host.written[i].port == (uint32_t)sustain && near (host.written[i].value, -30.0f))
            ++sustainWrites;
        else
            ++others;
    pthread_mutex_unlock (&host.lock);
    if (attackWrites != 1 || sustainWrites != 1 || others != 0)
    {
        printWrites (&host, 0);
        fail ("the program's values are asked of the host once");
    }
    expectPort (&host, "attack", 70.0f, "after the program");
    expectPort (&host, "sustain", -30.0f, "after the program");
    expectPort (&host, "attack_out", 70.0f, "after the program");
    expectPort (&host, "sustain_out", -30.0f, "after the program");
    uiClose (&ui);
    hostFree (&host);
    lilv_state_free (state);
    lilv_node_free (preset);
}

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        fprintf (stderr, "usage: %s URI SCENARIO\n", argv[0]);
        return 2;
    }
    world = lilv_world_new();
    lilv_world_load_all (world);
    LilvNode* uri = lilv_new_uri (world, argv[1]);
    plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
    if (! plugin)
    {
        fprintf (stderr, "plugin %s not found (LV2_PATH?)\n", argv[1]);
        return 2;
    }
    controlClass = lilv_new_uri (world, LV2_CORE__ControlPort);
    audioClass = lilv_new_uri (world, LV2_CORE__AudioPort);
    atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);
    inputClass = lilv_new_uri (world, LV2_CORE__InputPort);
    numPorts = lilv_plugin_get_num_ports (plugin);
    if (numPorts > MAX_PORTS)
        return 2;

    static const int32_t minBlock = 1, maxBlock = BLOCK, seqSize = ATOM_CAPACITY;
    static const float rate = RATE;
    static LV2_Options_Option options[5];
    options[0] =
        (LV2_Options_Option){ LV2_OPTIONS_INSTANCE,           0,    mapUri (NULL, LV2_PARAMETERS__sampleRate), sizeof (float),
                              mapUri (NULL, LV2_ATOM__Float), &rate };
    options[1] = (LV2_Options_Option){
        LV2_OPTIONS_INSTANCE,         0,        mapUri (NULL, LV2_BUF_SIZE__minBlockLength), sizeof (int32_t),
        mapUri (NULL, LV2_ATOM__Int), &minBlock
    };
    options[2] = (LV2_Options_Option){
        LV2_OPTIONS_INSTANCE,         0,        mapUri (NULL, LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t),
        mapUri (NULL, LV2_ATOM__Int), &maxBlock
    };
    options[3] =
        (LV2_Options_Option){ LV2_OPTIONS_INSTANCE,         0,       mapUri (NULL, LV2_BUF_SIZE__sequenceSize), sizeof (int32_t),
                              mapUri (NULL, LV2_ATOM__Int), &seqSize };
    static LV2_Feature mapFeature = { LV2_URID__map, &map };
    static LV2_Feature unmapFeature = { LV2_URID__unmap, &unmap };
    static LV2_Feature optionsFeature = { LV2_OPTIONS__options, options };
    static LV2_Feature boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, NULL };
    instanceFeatures[0] = &mapFeature;
    instanceFeatures[1] = &unmapFeature;
    instanceFeatures[2] = &optionsFeature;
    instanceFeatures[3] = &boundedFeature;
    instanceFeatures[4] = NULL;

    static const struct
    {
        const char* name;
        void (*run) (void);
    } scenarios[] = {
        { "reopen-before-run", reopenBeforeRun },
        { "automation", automation },
        { "keyboard-steps", keyboardSteps },
        { "host-refuses", hostRefuses },
        { "default-saved-stopped", defaultSavedStopped },
        { "set-while-stopped", setWhileStopped },
        { "program-from-host", programFromHost },
    };
    int found = 0;
    for (size_t i = 0; i < sizeof scenarios / sizeof scenarios[0]; ++i)
        if (strcmp (scenarios[i].name, argv[2]) == 0)
        {
            scenarios[i].run();
            found = 1;
        }
    if (! found)
    {
        fprintf (stderr, "no scenario %s\n", argv[2]);
        return 2;
    }

    lilv_node_free (inputClass);
    lilv_node_free (atomClass);
    lilv_node_free (audioClass);
    lilv_node_free (controlClass);
    lilv_node_free (uri);
    lilv_world_free (world);
    for (int u = 0; u < numUris; ++u)
        free (uris[u]);
    printf ("%s\n", failures ? "FAILED" : "passed");
    return failures ? 1 : 0;
}
