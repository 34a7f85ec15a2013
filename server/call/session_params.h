// The page parameters of a session taken from what the modem reported: the
// call's FaxParams, the session box of the panel and the log.
#pragma once

// Fills FaxParams from the current frame (Class 1) or LastResponse, with
// the panel and the log. negotiated: the parameters of this session;
// otherwise the remote's capabilities, which may refuse the call (the run
// then ends). An undetermined bit rate ends the run.
void DecodeSessionParams(bool negotiated);
