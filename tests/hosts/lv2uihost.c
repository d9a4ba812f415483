/* An LV2 host with the plug-in's own window (lilv + suil, X11): it plays the part of hosts such as
 * jalv and Ardour, whose control values are their own and which apply a UI's port writes at their
 * next cycle, and checks the rule the plug-in keeps with them: the host owns each control port's
 * value, the plug-in runs with it, and the editor changes values only by asking the host.
 * It also plays hosts whose UI write waits for the audio thread (it takes the lock the host holds
 * around run(), or waits for the next cycle), which a plug-in that calls the host from a lock its
 * audio thread also takes, or while the host restores it, deadlocks: a watchdog then prints every
 * thread's stack and fails the scenario.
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
 *   late-writes            a host that applies the UI's writes 160 ms late: keyboard steps reach it
 *                          in order and what plays never steps back
 *   run-lock-writes-keyboard, cycle-waiting-writes-keyboard
 *                          keyboard steps while the host automates the same control, in a host whose
 *                          UI write takes the lock it holds around run() / waits for the next cycle
 *   run-lock-writes-restore, cycle-waiting-writes-restore
 *                          the same hosts restore a preset and then a state while holding the lock
 *                          around run(), with the window open and audio running: the values are
 *                          asked of the host once each and play
 *   realtime-counts        (built with the audio thread probe) the host automates every parameter's
 *                          port for three seconds with the window open and keys pressed: run()
 *                          allocates nothing, makes no system call and never finds a lock held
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

#include <dirent.h>
#include <execinfo.h>
#include <math.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#if ZEL_AUDIO_THREAD_PROBE
#include "../realtime/AudioThreadProbeC.h"
#endif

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

/* How the host takes a write from the UI. */
typedef enum
{
    WRITES_QUEUED,         /* queued under a lock of its own, applied at the next cycle (jalv, Ardour) */
    WRITES_LATE,           /* queued, applied LATE_CYCLES cycles later */
    WRITES_TAKE_RUN_LOCK,  /* set at once under the lock the host holds around run() */
    WRITES_WAIT_FOR_CYCLE, /* queued, and the write returns once a cycle has applied it */
} WriteStyle;

#define LATE_CYCLES 30 /* 160 ms of audio */

/* One plug-in instance and the host's side of its ports. The lock guards the ports and is held
   around run(); the UI's writes and their queue have a lock of their own. */
typedef struct
{
    LilvInstance* instance;
    float control[MAX_PORTS]; /* the host's values: inputs it owns, outputs the plug-in reports */
    float audio[4][BLOCK];
    AtomBuf atoms[MAX_PORTS];
    pthread_mutex_t lock;
    WriteStyle writeStyle;
    pthread_mutex_t writesLock;
    pthread_cond_t writesApplied;
    PortValue queued[MAX_WRITES]; /* UI writes, applied at a later cycle */
    long queuedDue[MAX_WRITES];   /* the cycle that applies each */
    int numQueued;
    long numApplied;               /* queued writes applied so far */
    PortValue written[MAX_WRITES]; /* every write the UI made */
    int numWritten;
    int refuseWrites;
    float notified[MAX_PORTS]; /* what the UI was last told of each control port */
    long cycles;
    /* ramps the host plays, one step per cycle each; a ramp's value wraps from its end to its start */
    int rampPorts[MAX_PORTS];
    float rampStep[MAX_PORTS], rampStart[MAX_PORTS], rampEnd[MAX_PORTS];
    int rampWraps[MAX_PORTS];
    int numRamps;
    /* an output watched at every cycle: how often it went down */
    int watchedOutput;
    float lastWatched;
    int watchedWentDown;
#if ZEL_AUDIO_THREAD_PROBE
    int probing;
    AudioThreadCounts insideRun;
    long probedCycles;
#endif
    int backToBack; /* cycles run back to back, as with tiny blocks, instead of about in real time */
    pthread_t thread;
    int running;
} Host;

static LilvWorld* world;
static const LilvPlugin* plugin;
static const LV2_Feature* instanceFeatures[5];
static LilvNode *controlClass, *audioClass, *atomClass, *inputClass;
static uint32_t numPorts;
static int failures = 0;
static WriteStyle scenarioWriteStyle = WRITES_QUEUED; /* the host the scenario plays */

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
    pthread_cond_init (&host->writesApplied, NULL);
    host->writeStyle = scenarioWriteStyle;
    host->watchedOutput = -1;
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

/* The UI's writes that are due (unless refused), in the order they were made. With the host's lock. */
static void applyQueuedWrites (Host* host)
{
    pthread_mutex_lock (&host->writesLock);
    int kept = 0;
    for (int i = 0; i < host->numQueued; ++i)
        if (host->queuedDue[i] <= host->cycles)
        {
            if (! host->refuseWrites)
                host->control[host->queued[i].port] = host->queued[i].value;
            ++host->numApplied;
        }
        else
        {
            host->queued[kept] = host->queued[i];
            host->queuedDue[kept++] = host->queuedDue[i];
        }
    host->numQueued = kept;
    pthread_cond_broadcast (&host->writesApplied);
    pthread_mutex_unlock (&host->writesLock);
}

/* A ramp the host plays on a control, one step per cycle, from the control's value to `end`; with
   `wraps`, it starts again from `start` there. Before the audio starts. */
static void addRamp (Host* host, int port, float step, float start, float end, int wraps)
{
    const int r = host->numRamps++;
    host->rampPorts[r] = port;
    host->rampStep[r] = step;
    host->rampStart[r] = start;
    host->rampEnd[r] = end;
    host->rampWraps[r] = wraps;
}

static void runInstance (Host* host)
{
#if ZEL_AUDIO_THREAD_PROBE
    if (host->probing)
    {
        audioThreadProbeBegin();
        lilv_instance_run (host->instance, BLOCK);
        audioThreadProbeEnd (&host->insideRun);
        ++host->probedCycles;
        return;
    }
#endif
    lilv_instance_run (host->instance, BLOCK);
}

/* One cycle: the UI's writes first (unless refused), the host's own automation, then run(). */
static void hostCycle (Host* host)
{
    pthread_mutex_lock (&host->lock);
    applyQueuedWrites (host);
    for (int r = 0; r < host->numRamps; ++r)
    {
        float* control = &host->control[host->rampPorts[r]];
        const float next = *control + host->rampStep[r];
        *control = next <= host->rampEnd[r] ? next : host->rampWraps[r] ? host->rampStart[r] : host->rampEnd[r];
    }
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
    runInstance (host);
    __atomic_store_n (&host->cycles, host->cycles + 1, __ATOMIC_RELEASE);
    if (host->watchedOutput >= 0)
    {
        if (host->control[host->watchedOutput] < host->lastWatched - 1.0e-4f)
        {
            fprintf (stderr, "cycle %ld: watched output went down from %g to %g\n", host->cycles, host->lastWatched,
                     host->control[host->watchedOutput]);
            ++host->watchedWentDown;
        }
        host->lastWatched = host->control[host->watchedOutput];
    }
    pthread_mutex_unlock (&host->lock);
}

static void* audioThread (void* arg)
{
    Host* host = (Host*)arg;
    while (__atomic_load_n (&host->running, __ATOMIC_ACQUIRE))
    {
        hostCycle (host);
        if (host->backToBack)
        {
            const struct timespec pause = { 0, 200000 }; /* lets a waiting UI write take the lock */
            nanosleep (&pause, NULL);
        }
        else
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
    pthread_cond_destroy (&host->writesApplied);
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
    const float value = *(const float*)buffer;
    if (host->writeStyle == WRITES_TAKE_RUN_LOCK)
        pthread_mutex_lock (&host->lock); /* waits while the plug-in runs */
    pthread_mutex_lock (&host->writesLock);
    if (host->numWritten < MAX_WRITES)
        host->written[host->numWritten++] = (PortValue){ port, value };
    if (host->writeStyle == WRITES_TAKE_RUN_LOCK)
    {
        if (! host->refuseWrites)
            host->control[port] = value;
    }
    else if (host->numQueued < MAX_WRITES)
    {
        host->queued[host->numQueued] = (PortValue){ port, value };
        const long cycle = __atomic_load_n (&host->cycles, __ATOMIC_ACQUIRE);
        host->queuedDue[host->numQueued++] = cycle + (host->writeStyle == WRITES_LATE ? LATE_CYCLES : 0);
        const long applied = host->numApplied + host->numQueued;
        while (host->writeStyle == WRITES_WAIT_FOR_CYCLE && host->numApplied < applied)
            pthread_cond_wait (&host->writesApplied, &host->writesLock);
    }
    pthread_mutex_unlock (&host->writesLock);
    if (host->writeStyle == WRITES_TAKE_RUN_LOCK)
        pthread_mutex_unlock (&host->lock);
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

/* The UI loop runs until the port holds `expected` or `ms` have passed. */
static void pumpUntilPort (Ui* ui, const char* symbol, float expected, int ms)
{
    const int port = portIndex (symbol);
    for (int waited = 0; waited < ms && ! near (getPort (ui->host, port), expected); waited += 50)
        uiPump (ui, 50);
}

/* The float nearest the decimal on the 0.1 grid nearest `value`, as the plug-in's parameters hold it. */
static float onGrid (float value) { return (float)(round ((double)value * 10.0) / 10.0); }

/* The UI's writes from `from` on were the keyboard's `steps` steps of Attack from `start`, in order,
   each the exact value on the grid, and nothing else. */
static void expectStepsWritten (Host* host, int from, int steps, float start)
{
    const int attack = portIndex ("attack");
    pthread_mutex_lock (&host->writesLock);
    int ok = host->numWritten == from + steps;
    for (int i = 0; ok && i < steps; ++i)
        ok = host->written[from + i].port == (uint32_t)attack &&
             host->written[from + i].value == onGrid (start + (float)(i + 1) * STEP);
    pthread_mutex_unlock (&host->writesLock);
    printf ("%d steps, %d writes\n", steps, numWritten (host) - from);
    if (! ok)
    {
        printWrites (host, from);
        fail ("every step is written to the host, in order");
    }
}

/* The UI's writes from `from` on asked the host for these values of Attack and Sustain, once each,
   and for nothing else. */
static void expectAskedOnce (Host* host, int from, float attackValue, float sustainValue, const char* when)
{
    const int attack = portIndex ("attack"), sustain = portIndex ("sustain");
    int attackWrites = 0, sustainWrites = 0, others = 0;
    pthread_mutex_lock (&host->writesLock);
    for (int i = from; i < host->numWritten; ++i)
        if (host->written[i].port == (uint32_t)attack && near (host->written[i].value, attackValue))
            ++attackWrites;
        else if (host->written[i].port == (uint32_t)sustain && near (host->written[i].value, sustainValue))
            ++sustainWrites;
        else
            ++others;
    pthread_mutex_unlock (&host->writesLock);
    if (attackWrites != 1 || sustainWrites != 1 || others != 0)
    {
        printWrites (host, from);
        fail (when);
    }
}

/* ---- the watchdog ------------------------------------------------------------------------------ */
/* A scenario that deadlocks fails with every thread's stack instead of hanging until the test's
   timeout. gdb names the plug-in's functions too; without gdb, each thread prints its own stack. */
#define WATCHDOG_SECONDS 45

static void printOwnStack (int signal)
{
    (void)signal;
    void* frames[64];
    const int n = backtrace (frames, 64);
    backtrace_symbols_fd (frames, n, STDERR_FILENO);
}

static void printThreadStacks (void)
{
    char pid[32];
    snprintf (pid, sizeof pid, "%d", (int)getpid());
    const pid_t child = fork();
    if (child == 0)
    {
        dup2 (STDERR_FILENO, STDOUT_FILENO);
        execlp ("gdb", "gdb", "-batch", "-nx", "-p", pid, "-ex", "thread apply all bt", (char*)NULL);
        _exit (127);
    }
    int status = 0;
    if (child > 0 && waitpid (child, &status, 0) == child && WIFEXITED (status) && WEXITSTATUS (status) == 0)
        return;
    struct sigaction action;
    memset (&action, 0, sizeof action);
    action.sa_handler = printOwnStack;
    sigaction (SIGUSR2, &action, NULL);
    DIR* tasks = opendir ("/proc/self/task");
    for (struct dirent* task; tasks && (task = readdir (tasks));)
    {
        const long tid = atol (task->d_name);
        if (tid <= 0 || tid == (long)syscall (SYS_gettid))
            continue;
        fprintf (stderr, "thread %ld:\n", tid);
        syscall (SYS_tgkill, (long)getpid(), tid, SIGUSR2);
        sleepMs (300);
    }
    if (tasks)
        closedir (tasks);
}

static void* watchdog (void* scenario)
{
    sleepMs (WATCHDOG_SECONDS * 1000);
    fprintf (stderr, "FAIL: %s did not finish in %d s (a deadlock?); the threads' stacks:\n", (const char*)scenario,
             WATCHDOG_SECONDS);
    printThreadStacks();
    _exit (1);
}

static void startWatchdog (const char* scenario)
{
    prctl (PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0); /* lets gdb attach where ptrace is restricted */
    void* frames[1];
    backtrace (frames, 1); /* loads what backtrace needs now, not inside a signal handler */
    pthread_t thread;
    pthread_create (&thread, NULL, watchdog, (void*)scenario);
    pthread_detach (thread);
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
    addRamp (&host, portIndex ("attack"), 0.137f, 0.0f, 50.0f, 0);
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
    expectStepsWritten (&host, 0, steps, 0.0f);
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
    pumpUntilPort (&ui, "attack_out", 20.0f + STEP, 10000); /* the edit plays while it waits for the host */
    pumpUntilPort (&ui, "attack_out", 20.0f, 10000);        /* and gives way a second after it was written */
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

/* The factory preset "Snap" (attack 70, sustain -30), as the host's preset list gives it. */
static LilvState* loadSnapPreset (LilvNode** preset)
{
    char presetUri[256];
    snprintf (presetUri, sizeof presetUri, "%s:preset2", lilv_node_as_uri (lilv_plugin_get_uri (plugin)));
    *preset = lilv_new_uri (world, presetUri);
    lilv_world_load_resource (world, *preset);
    LilvState* state = lilv_state_new_from_world (world, &map, *preset);
    if (! state)
    {
        fprintf (stderr, "no preset %s\n", presetUri);
        exit (2);
    }
    return state;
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
    LilvNode* preset;
    LilvState* state = loadSnapPreset (&preset);
    lilv_state_restore (state, host.instance, NULL, NULL, 0, instanceFeatures);
    uiPump (&ui, 300);
    startAudio (&host);
    uiPump (&ui, 500);
    stopAudio (&host);
    uiPump (&ui, 200);

    expectAskedOnce (&host, 0, 70.0f, -30.0f, "the program's values are asked of the host once");
    expectPort (&host, "attack", 70.0f, "after the program");
    expectPort (&host, "sustain", -30.0f, "after the program");
    expectPort (&host, "attack_out", 70.0f, "after the program");
    expectPort (&host, "sustain_out", -30.0f, "after the program");
    uiClose (&ui);
    hostFree (&host);
    lilv_state_free (state);
    lilv_node_free (preset);
}

/* A host that applies the UI's writes 160 ms late, in order: keyboard steps each reach it, and what
   plays never steps back to an earlier value while the writes are on their way. */
static void lateWrites (void)
{
    Host host;
    hostInit (&host);
    Ui ui;
    uiOpen (&ui, &host);
    focusAttackKnob (&ui);
    pthread_mutex_lock (&host.lock);
    host.watchedOutput = portIndex ("attack_out");
    host.lastWatched = host.control[host.watchedOutput];
    pthread_mutex_unlock (&host.lock);
    startAudio (&host);
    const int steps = 30;
    for (int i = 0; i < steps; ++i)
    {
        pressUp (&ui);
        uiPump (&ui, 20);
    }
    pumpUntilPort (&ui, "attack", (float)steps * STEP, 10000);
    uiPump (&ui, 300);
    stopAudio (&host);
    expectStepsWritten (&host, 0, steps, 0.0f);
    expectPort (&host, "attack", (float)steps * STEP, "after the late writes");
    expectPort (&host, "attack_out", (float)steps * STEP, "after the late writes");
    printf ("attack_out went down %d times\n", host.watchedWentDown);
    if (host.watchedWentDown != 0)
        fail ("what plays never steps back while the edits are on their way");
    uiClose (&ui);
    hostFree (&host);
}

/* Keyboard steps on Attack while the host automates it (a sawtooth) and Sustain, running its cycles
   back to back, in a host whose UI write waits for its audio thread (the scenario's write style):
   a plug-in whose run() can call a listener while the window's edit is inside one deadlocks here.
   Once the automation stops and the edits have settled or given way, the host's port, what plays
   and what the editor shows agree, and every write was a value of Attack on the grid. The audio
   runs to the end, so a write that waits for a cycle always gets one. */
static void keyboardDuringAutomation (void)
{
    Host host;
    hostInit (&host);
    Ui ui;
    uiOpen (&ui, &host);
    focusAttackKnob (&ui);
    host.backToBack = 1;
    addRamp (&host, portIndex ("attack"), 0.137f, -100.0f, 100.0f, 1);
    addRamp (&host, portIndex ("sustain"), 0.37f, -100.0f, 100.0f, 1);
    startAudio (&host);
    const int steps = 30;
    for (int i = 0; i < steps; ++i)
    {
        pressUp (&ui);
        uiPump (&ui, 100); /* longer than an edit the automation overrides is held */
    }
    pthread_mutex_lock (&host.lock);
    host.numRamps = 0;
    pthread_mutex_unlock (&host.lock);
    uiPump (&ui, 500);
    const int attack = portIndex ("attack");
    pthread_mutex_lock (&host.writesLock);
    int onGridWrites = 0;
    for (int i = 0; i < host.numWritten; ++i)
        onGridWrites += host.written[i].port == (uint32_t)attack && host.written[i].value == onGrid (host.written[i].value);
    const int writes = host.numWritten;
    pthread_mutex_unlock (&host.writesLock);
    printf ("%d steps, %d writes, %d of them to attack on the grid\n", steps, writes, onGridWrites);
    if (writes == 0 || onGridWrites != writes)
    {
        printWrites (&host, 0);
        fail ("the steps are asked of the host, each a value of Attack on the grid");
    }
    const float held = onGrid (getPort (&host, attack)); /* the automation left it off the grid */
    expectPort (&host, "attack_out", held, "after the automation");
    expectEditorShowsAttack (&ui, held, "the editor shows the host's value");
    stopAudio (&host);
    uiClose (&ui);
    hostFree (&host);
}

/* The host restores a preset, then a state, from its UI thread while it holds the lock it takes
   around run(), with the window open and audio running: nothing calls the host back from inside
   the restore, and the values are asked of the host afterwards, once each, and play. */
static void restoreWithWindowOpen (void)
{
    Host saved;
    hostInit (&saved);
    setPort (&saved, portIndex ("attack"), 25.0f);
    setPort (&saved, portIndex ("sustain"), -50.0f);
    runCycles (&saved, 4);
    LilvState* session = saveState (&saved);
    hostFree (&saved);
    LilvNode* preset;
    LilvState* snap = loadSnapPreset (&preset);

    Host host;
    hostInit (&host);
    runCycles (&host, 4);
    Ui ui;
    uiOpen (&ui, &host);
    startAudio (&host);
    uiPump (&ui, 200);

    pthread_mutex_lock (&host.lock);
    lilv_state_restore (snap, host.instance, NULL, NULL, 0, instanceFeatures);
    pthread_mutex_unlock (&host.lock);
    pumpUntilPort (&ui, "sustain_out", -30.0f, 10000);
    uiPump (&ui, 200);
    expectAskedOnce (&host, 0, 70.0f, -30.0f, "the preset's values are asked of the host once");
    expectPort (&host, "attack_out", 70.0f, "after the preset");
    expectPort (&host, "sustain_out", -30.0f, "after the preset");

    const int from = numWritten (&host);
    pthread_mutex_lock (&host.lock);
    lilv_state_restore (session, host.instance, NULL, NULL, 0, instanceFeatures);
    pthread_mutex_unlock (&host.lock);
    pumpUntilPort (&ui, "sustain_out", -50.0f, 10000);
    uiPump (&ui, 200);
    expectAskedOnce (&host, from, 25.0f, -50.0f, "the state's values are asked of the host once");
    expectPort (&host, "attack", 25.0f, "after the state");
    expectPort (&host, "attack_out", 25.0f, "after the state");
    expectPort (&host, "sustain_out", -50.0f, "after the state");

    stopAudio (&host);
    uiClose (&ui);
    hostFree (&host);
    lilv_state_free (snap);
    lilv_node_free (preset);
    lilv_state_free (session);
}

#if ZEL_AUDIO_THREAD_PROBE
/* The host automates every input control port (the parameters, its own bypass and free-wheeling)
   for three seconds with the window open, while keys step Attack: run() never allocates, makes a
   system call or finds a lock held. */
static void realtimeCounts (void)
{
    Host host;
    hostInit (&host);
    Ui ui;
    uiOpen (&ui, &host);
    focusAttackKnob (&ui);
    float minimum[MAX_PORTS], maximum[MAX_PORTS];
    lilv_plugin_get_port_ranges_float (plugin, minimum, maximum, NULL);
    for (uint32_t p = 0; p < numPorts; ++p)
        if (isControlPort (p) && lilv_port_is_a (plugin, lilv_plugin_get_port_by_index (plugin, p), inputClass))
            addRamp (&host, (int)p, (maximum[p] - minimum[p]) / 97.0f, minimum[p], maximum[p], 1);
    host.probing = 1;
    startAudio (&host);
    for (int i = 0; i < 30; ++i)
    {
        pressUp (&ui);
        uiPump (&ui, 100);
    }
    stopAudio (&host);
    printf ("inside run(), over %ld cycles: %ld allocations, %ld system calls, %ld lock waits\n", host.probedCycles,
            host.insideRun.allocations, host.insideRun.systemCalls, host.insideRun.lockWaits);
    if (host.probedCycles == 0)
        fail ("the plug-in ran");
    if (host.insideRun.allocations != 0 || host.insideRun.systemCalls != 0 || host.insideRun.lockWaits != 0)
        fail ("run() allocates nothing, makes no system call and waits on no lock");
    uiClose (&ui);
    hostFree (&host);
}
#endif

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

    /* name | scenario | how the host takes the UI's writes */
    static const struct
    {
        const char* name;
        void (*run) (void);
        WriteStyle writeStyle;
    } scenarios[] = {
        { "reopen-before-run", reopenBeforeRun, WRITES_QUEUED },
        { "automation", automation, WRITES_QUEUED },
        { "keyboard-steps", keyboardSteps, WRITES_QUEUED },
        { "host-refuses", hostRefuses, WRITES_QUEUED },
        { "default-saved-stopped", defaultSavedStopped, WRITES_QUEUED },
        { "set-while-stopped", setWhileStopped, WRITES_QUEUED },
        { "program-from-host", programFromHost, WRITES_QUEUED },
        { "late-writes", lateWrites, WRITES_LATE },
        { "run-lock-writes-keyboard", keyboardDuringAutomation, WRITES_TAKE_RUN_LOCK },
        { "cycle-waiting-writes-keyboard", keyboardDuringAutomation, WRITES_WAIT_FOR_CYCLE },
        { "run-lock-writes-restore", restoreWithWindowOpen, WRITES_TAKE_RUN_LOCK },
        { "cycle-waiting-writes-restore", restoreWithWindowOpen, WRITES_WAIT_FOR_CYCLE },
#if ZEL_AUDIO_THREAD_PROBE
        { "realtime-counts", realtimeCounts, WRITES_QUEUED },
#endif
    };
    int found = 0;
    for (size_t i = 0; i < sizeof scenarios / sizeof scenarios[0]; ++i)
        if (strcmp (scenarios[i].name, argv[2]) == 0)
        {
            scenarioWriteStyle = scenarios[i].writeStyle;
            startWatchdog (scenarios[i].name);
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
