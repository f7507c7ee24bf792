#include "CourseSession.h"
#include "net/GameDataService.h"

CourseSession::CourseSession() : _webServiceInstance(new GameDataService) {}

CourseSession::~CourseSession() { delete _webServiceInstance; }
