import { defineAsyncComponent } from 'vue';
import { createRouter, createWebHistory } from 'vue-router';
import HomeView from '@/views/HomeView.vue';

// A page's code is fetched on its first entry. As an async component rather than
// a lazy route, the router does not wait for it: HomeView starts the page's loads
// while the code arrives.
const page = (load) => defineAsyncComponent(load);

export const routes = [
  { path: '/', redirect: '/projects' },
  {
    path: '/login',
    name: 'login',
    component: () => import('@/views/LoginView.vue'),
    props: (route) => ({ redirect: route.query.redirect }),
  },
  { path: '/users', name: 'users', component: () => import('@/views/UsersView.vue') },
  { path: '/account', name: 'account', component: () => import('@/views/AccountView.vue') },
  {
    path: '/projects',
    component: HomeView,
    children: [
      { path: '', component: page(() => import('@/views/ProjectRootView.vue')) },
      {
        path: ':key/issues',
        name: 'issues',
        component: page(() => import('@/views/IssuesRootView.vue')),
        props: (route) => ({ selectedIssue: route.query.selectedIssue }),
      },
    ],
  },
];

export default createRouter({ history: createWebHistory('/'), routes });
