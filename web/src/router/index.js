import { createRouter, createWebHistory } from 'vue-router';
import HomeView from '@/views/HomeView.vue';

export const routes = [
  { path: '/', redirect: '/projects' },
  {
    path: '/projects',
    component: HomeView,
    children: [
      { path: '', component: () => import('@/views/ProjectRootView.vue') },
      {
        path: ':key/issues',
        name: 'issues',
        component: () => import('@/views/IssuesRootView.vue'),
        props: (route) => ({ selectedIssue: route.query.selectedIssue }),
      },
    ],
  },
];

export default createRouter({ history: createWebHistory('/'), routes });
