#pragma once
// One small request of each simulation kind, with its expected reply and first frame, for the tests
// that drive every kind through the application.
namespace app_test_kinds {

struct Kind {
  const char* name;
  const char* request;
  const char* reply_start;  // the reply's first keys
  const char* frame0;       // the frame-0 event, or empty to check only its start
};

inline const Kind kKinds[] = {
    {"pack",
     R"({"stamps":[{"size":[10,10]}],"board":[100,100],"obstacles":[[[0,90],[10,90],[10,100]]],"settings":{}})",
     R"({"run":1,"total":240})", R"({"type":"frame","frame":0,"positions":[[],[]]})"},
    {"burst",
     R"({"stampSize":[10,10],"origin":[50,50],"board":[100,100],"obstacles":[[[0,90],[10,90],[10,100]]],)"
     R"("settings":{"strength":0.5,"count":2,"fade":false}})",
     R"({"run":1,"total":1800,"count":2,"copies":[[0,[1.0,0.0,0.0,1.0]],[0,[1.0,0.0,0.0,1.0]]]})", ""},
    {"shatter",
     R"({"sources":[{"owner":"sq","loops":[[[40,40],[60,40],[60,60],[40,60]]]}],"board":[100,100],)"
     R"("obstacles":[[[0,90],[10,90],[10,100]]],"settings":{"strength":0.5,"pieces":1}})",
     R"({"run":1,"total":240,"pieces":[{"owner":"sq","cell":[[39.8,39.8],[60.2,39.8],[60.2,60.2],[39.8,60.2]],"center":[50.0,50.0]}]})",
     R"({"type":"frame","frame":0,"positions":[[50.0,50.0,0.0]]})"},
    {"marble", R"({"sources":[{"owner":"tri","loops":[[[0,0],[1,0],[0,1]]]}]})",
     R"({"run":1,"total":1800,"owners":["tri"]})",
     R"({"type":"frame","frame":0,"positions":[[0.0,0.0,0.0,1.0,0.0,0.5,0.5,0.0,1.0]]})"},
    {"rope", R"({"sources":[{"owner":"l","points":[[0,50],[12,50]]}],"board":[100,100],"settings":[0.5,0.5]})",
     "", ""},
    {"jelly",
     R"({"sources":[{"owner":"sq","loops":[[[40,40],[60,40],[60,60],[40,60]]]}],"board":[100,100],)"
     R"("obstacles":[[[0,90],[10,90],[10,100]]],"settings":{"softness":0.5,"springback":0.5,"gravity":true}})",
     "", ""},
    {"particles", R"({"settings":{"mode":"scatter","count":3,"spread":0.5},"stampSize":[4,4],"board":[100,100]})",
     R"({"run":1,"total":300,"count":3})", ""},
};

}  // namespace app_test_kinds
